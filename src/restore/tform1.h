#pragma once

#include <QWidget>

#include <memory>

namespace restore {

namespace Ui {
class TForm1;
}
class DatabaseRestore;

// The window of the restore program: a file box, a browse button and the button that puts the chosen
// database in the place of the working one. Closing it ends the program.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

public slots:
    void FlatSpeedButton1Click();
    void FlatButton5Click();

private:
    // Waits while another program holds the working database; false, with the failure shown, when it
    // does not let go in time or the window was closed meanwhile.
    bool waitForRelease(const DatabaseRestore& restore);
    void setWaiting(bool waiting);

    std::unique_ptr<Ui::TForm1> m_ui;
};

} // namespace restore
