#pragma once

#include <QString>

class QWidget;

namespace ui {

// Puts a window in the middle of the primary screen's free area.
void centreOnScreen(QWidget* window);

// The application's title: the default title of message boxes (the login makes it the station
// name). It is kept here, not as Qt's application display name, which the desktop would append to
// every window title. Until it is set it is the application's name.
QString applicationTitle();
void setApplicationTitle(const QString& title);

// Loads Qt's own Chinese translations (qtbase_zh_CN from Qt's translations folder), whatever the
// system's locale, so that standard buttons and file dialogs speak the station's language.
// False when they are not installed (Debian package qt6-translations-l10n).
bool loadChineseTranslations();

} // namespace ui
