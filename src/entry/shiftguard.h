#pragma once

#include <QString>

class QWidget;

namespace store {
class Session;
}

namespace entry {

// The guard of the operations that need a registered shift: false, after showing `refusal`,
// while no shift is registered.
bool requireShift(const store::Session& session, QWidget* parent,
                  const QString& refusal = QStringLiteral("请先进行上班登记!"));

} // namespace entry
