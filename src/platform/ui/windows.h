#pragma once

#include <QString>

class QWidget;

namespace ui {

// Puts a window in the middle of its screen's free area (the primary screen's before it has one),
// made smaller first where it is larger than that area and lets itself be resized: at a large scale
// factor or on a small screen the whole window, its title and its menus stay on the screen. A window
// that cannot shrink that far keeps its top left corner, title and menus on the screen.
void centreOnScreen(QWidget* window);

// Esc pressed in the window, and not taken by the control that has the focus (an open drop-down
// list, a cell being edited), closes it.
void closeOnEscape(QWidget* window);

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
