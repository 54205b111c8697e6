#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("数据库恢复"));
    window.resize(400, 200);
    window.show();
    return app.exec();
}
