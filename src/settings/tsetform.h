#pragma once

#include <QWidget>

namespace store {
class Session;
}

// The settings dialog: ticket texts, printing, ports, image source, options, vehicle types and prices, owner
// units. Created hidden at program start and shown modeless by the main window.
class TSetForm : public QWidget
{
    Q_OBJECT
public:
    explicit TSetForm(store::Session& session, QWidget* parent = nullptr);
    ~TSetForm() override;

private:
    store::Session& m_session;
};
