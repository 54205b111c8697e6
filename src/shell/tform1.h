#pragma once

#include "store/session.h"

#include <QMainWindow>

// The station's main window. It owns the session (operator, connection, settings snapshot,
// shift flag, shared queries) for the whole run; closing it ends the program.
class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    store::Session& session();
    // Called by the login once the account is checked.
    void takeLogin(const store::OperatorContext& op, const QString& connectionString, const QString& stationName,
                   const QString& workingDatabase);
    void startCaptureTimer();

private:
    store::Session m_session;
    QString m_stationName;
};
