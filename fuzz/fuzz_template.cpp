// Ticket templates: any file read as a template and, when it is taken, drawn with values.
#include "fuzzsupport.h"
#include "report/renderer.h"
#include "report/template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::application();
    try {
        const report::Template tpl =
            report::Template::fromXml(fuzz::bytes(data, size), QStringLiteral("fuzz.fr3"));
        report::Renderer renderer;
        renderer.renderImage(
            tpl, [](const QString& name) { return name + QStringLiteral("值"); }, 20);
    } catch (const core::Error&) {
    }
    return 0;
}
