#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace fuzz {

// The input as bytes, and as text the way a file of the station's code page or UTF-8 would give it.
QByteArray bytes(const uint8_t* data, size_t size);
// A folder of its own for the run (removed at exit) and a file in it holding the input.
QString folder();
QString writeFile(const QString& name, const QByteArray& content);
// A Qt application for targets that need one (offscreen, made once).
void application();

} // namespace fuzz
