#include "shell/tform1.h"

TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Form1"));
    resize(1004, 700);
}

TForm1::~TForm1() = default;

store::Session& TForm1::session()
{
    return m_session;
}

void TForm1::takeLogin(const store::OperatorContext& op, const QString& connectionString, const QString& stationName,
                       const QString& workingDatabase)
{
    m_session.op = op;
    m_session.ConnectionString = connectionString;
    m_session.WorkingDatabase = workingDatabase;
    m_stationName = stationName;
    m_session.settings.StationName = stationName;
    setWindowTitle(stationName);
}

void TForm1::startCaptureTimer() {}
