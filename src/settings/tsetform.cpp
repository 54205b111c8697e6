#include "settings/tsetform.h"

TSetForm::TSetForm(store::Session& session, QWidget* parent) : QWidget(parent, Qt::Window), m_session(session)
{
    setObjectName(QStringLiteral("SetForm"));
    setWindowTitle(QStringLiteral("系统设置"));
}

TSetForm::~TSetForm() = default;
