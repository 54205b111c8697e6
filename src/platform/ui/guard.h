#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace ui {

// Runs one event handler. An error it does not catch itself is shown in the application's
// error box and ends the handler; what the handler already did stays done.
// Returns false when the handler ended with an error.
bool guard(QWidget* parent, const std::function<void()>& handler);

// Connects `signal` of `sender` to the form's handler, run under the guard with the form as parent.
template <typename Sender, typename Signal, typename Form>
QMetaObject::Connection connectGuarded(Sender* sender, Signal signal, Form* form, void (Form::*handler)())
{
    return QObject::connect(sender, signal, form,
                            [form, handler] { guard(form, [form, handler] { (form->*handler)(); }); });
}

} // namespace ui
