#pragma once

#include <QWidget>

class QKeyEvent;

namespace store {
class Session;
}

// The entry page 〖车辆进入〗 (Panel27's content): prepares, confirms and stores a passage,
// prints its ticket, takes its photo, and handles the card reader's swipe.
class EntryPage : public QWidget
{
    Q_OBJECT
public:
    EntryPage(store::Session& session, QWidget* parent = nullptr);
    ~EntryPage() override;

    // Main window start-up: open ListADO at its first row and select the first type.
    void loadTypes();
    // Page reset (F8, "车辆进入"): asks the main window to bring the page to the front.
    void ToolButton2Click();
    // Confirmation (F9, "确认(F9键)", Enter in the overweight fee field, a swipe).
    void FlatButton3Click();
    // F6: take the vehicle photo, then focus the overweight fee field.
    void takePhoto();
    // Every character typed in the main window and Enter, before the focused control gets it.
    void FormKeyPress(QKeyEvent* event);
    // The capture timer fired, one second after login.
    void setupCapture();
    // The main window is closing: delete the working photo files.
    void cleanupAtClose();
    // "自定义小票格式": open a ticket template in the designer (the caller checks the role).
    void openTemplateDesigner();

signals:
    void frontRequested();
};
