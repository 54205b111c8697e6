#pragma once

#include "devices/displayport.h"
#include "entry/entryservice.h"
#include "entry/lanedevices.h"
#include "entry/photocapture.h"
#include "entry/plateoffer.h"
#include "entry/ticketprinter.h"

#include <QString>
#include <QWidget>
#include <memory>

class QKeyEvent;

namespace store {
class Session;
}

namespace Ui {
class EntryPage;
}

namespace entry {
class TypeLookup;
}

// The entry page 〖车辆进入〗 (Panel27's content): prepares, confirms and stores a passage,
// prints its ticket, takes its photo, and handles the card reader's swipe.
// Its methods throw to their caller; the page's own buttons, fields and keys run them inside the
// handler guard, and so does the main window for the keys and timers it routes here.
class EntryPage : public QWidget
{
    Q_OBJECT
public:
    EntryPage(store::Session& session, QWidget* parent = nullptr);
    ~EntryPage() override;

    // Main window start-up: open ListADO at its first row and select the first type.
    void loadTypes();
    // The types and prices in the file were changed by the lane's pull of the station's master
    // data: the list is read again now when no plate has been typed, else before the next vehicle,
    // never under the one being registered.
    void masterDataChanged();
    // Page reset (F8, "车辆进入"): asks the main window to bring the page to the front.
    void ToolButton2Click();
    // Confirmation (F9, "确认(F9键)", Enter in the overweight fee field, a swipe).
    void FlatButton3Click();
    // F6: take the vehicle photo, then focus the overweight fee field.
    void takePhoto();
    // Every character typed in the main window and Enter, before the focused control gets it.
    void FormKeyPress(QKeyEvent* event);
    // The main window loaded the settings: the customer display shows the station's name, and the
    // ticket printer takes its serial settings.
    void startDevices();
    // The capture timer fired, one second after login.
    void setupCapture();
    // Waits for the plate reading of the last photo, if one runs (tests).
    void waitForPlateReading();
    // The main window is closing: delete the working photo files.
    void cleanupAtClose();
    // "自定义小票格式": open a ticket template in the designer (the caller checks the role).
    void openTemplateDesigner();

    // The record view's "补打小票": prints the viewed passage through the entry ticket template,
    // whatever the print mode, without asking for an open shift. `viewed.serial` is the passage's ID
    // as plain decimal text.
    void FlatButton4Click(const entry::TicketValues& viewed);
    // True only while a reprint runs: the template's variables are then answered from the record view.
    bool ReprintMode() const;

    // The serial number the next passage will carry, as the page shows it.
    QString EntrySerial() const;
    // The serial as the page and the ticket show it: with the lane on a station of several lanes.
    QString shownSerial() const;
    // The values the entry ticket shows for the page as it stands.
    entry::TicketValues pageTicketValues() const;
    // The page's fields as the passage row they make.
    entry::Passage pagePassage() const;
    // The answer for a variable of the entry ticket template, from the page or, during a reprint,
    // from the record view.
    QString ticketValue(const QString& name) const;

    // Routines of the page, named as the station's code has always named them.
    void makedanhao(bool prefill);
    void carin(const QString& text, bool byCard);
    void FlatEdit21Exit();
    void FlatEdit2Exit();
    void FlatEdit7Change();
    void RzRadioButton1Click();
    void SpeedButton7Click();
    void FlatButton7Click();  // "打印小票"
    void FlatButton8Click();  // "扫描(F6)"
    void FlatButton10Click(); // "放大图片"

signals:
    void frontRequested();
    // A lane device is missing or failed (in Chinese, once until it works again).
    void deviceProblem(const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reloadStaleTypes();
    void resetPage();
    void serialNumber(bool prefill);
    // What the page reset puts into the plate field: the default plate, or else the serial number.
    QString resetPlate() const;
    void history(const QString& text, bool byCard);
    void cardCheck();
    void plateCheck();
    void total();
    void confirm();
    void printTicket();
    void swipe(const QString& cardNumber);
    void showWorkingPhoto();
    void clearPhoto();
    void typeChanged();
    bool enterPressed(QObject* watched);
    bool swipeTookEnter();

    store::Session& m_session;
    std::unique_ptr<Ui::EntryPage> m_ui;
    entry::EntryService m_service;
    entry::TicketPrinter m_printer;
    entry::PhotoCapture m_photo;
    entry::TypeLookup* m_types = nullptr;
    devices::DisplayPort m_display;
    entry::TicketCodes m_codes{m_session};
    // The plate read from the photo, offered while the clerk has not typed one.
    entry::PlateOffer m_plateOffer;
    bool m_plateTyped = false;
    bool m_typesStale = false;

    QString m_serial;
    QString m_swipeBuffer;
    bool m_swipeRanPassage = false;
    bool m_reprintMode = false;
    entry::TicketValues m_reprintValues;
    bool m_movingFromPlate = false;
};
