#include "entry/entrypage.h"
#include "core/error.h"

#include "ui_entrypage.h"

#include "capture/photofiles.h"
#include "core/clock.h"
#include "core/localformat.h"
#include "devices/shellopen.h"
#include "entry/entrytextvalidator.h"
#include "entry/shiftguard.h"
#include "entry/typelookup.h"
#include "report/designerdialog.h"
#include "store/programdir.h"
#include "store/session.h"
#include "ui/dialogs.h"
#include "ui/guard.h"

#include <QFile>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScopeGuard>
#include <cmath>

namespace {

const QString kNoPhoto = QStringLiteral("暂无图片");

// The conversion error the total computation reports for a text that is no number.
core::Error conversionError(const QString& text)
{
    return core::Error(QStringLiteral("'%1'不是有效的数值").arg(text));
}

// The number a fee field holds; a text that is none fails with the conversion error.
double toNumber(const QString& text)
{
    const std::optional<double> v = core::fmt::toNumber(text.trimmed());
    if (!v)
        throw conversionError(text);
    return *v;
}

// The total field's text for an overweight fee and a type fee. A fee so large that the total
// written out is no number (near the largest number) fails at the fee, with the conversion error:
// the clerk can change the fee, not the total.
QString totalOf(const QString& fee, const QString& typeFee)
{
    const QString total = core::fmt::number(toNumber(fee) + toNumber(typeFee));
    if (!core::fmt::toNumber(total))
        throw conversionError(fee);
    return total;
}

bool isEnter(const QKeyEvent* e)
{
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

// Leaving a field "in any way" means moving the focus to another control of the window. The menu
// bar taking the keys (Alt), a pop-up menu, a message box or another window being active for a
// moment is no leaving: the focus comes back to the field when they close.
bool leavesField(const QFocusEvent* e)
{
    switch (e->reason()) {
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
        return false;
    default:
        return true;
    }
}

} // namespace

EntryPage::EntryPage(store::Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_ui(std::make_unique<Ui::EntryPage>()), m_service(session)
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("EntryPage"));
    // The page's buttons take no focus (see the form): a click on one must not count as leaving the
    // card or plate field, whose checks would reset the charges just before a confirmation.
    m_types = new entry::TypeLookup(m_ui->FlatComboBox1);
    m_ui->FlatDBEdit2->setVisible(false);
    m_ui->RzPanel2->setVisible(false);
    // No entry field takes control characters or broken text; the tonnage field takes neither the
    // double quote nor the apostrophe either.
    for (QLineEdit* field : {m_ui->FlatEdit21, m_ui->FlatEdit2, m_ui->FlatEdit7, m_ui->FlatEdit10})
        field->setValidator(new entry::EntryTextValidator(QString(), field));
    m_ui->FlatEdit1->setValidator(new entry::EntryTextValidator(QStringLiteral("\"'"), m_ui->FlatEdit1));

    for (QObject* w : {static_cast<QObject*>(m_ui->FlatEdit21), static_cast<QObject*>(m_ui->FlatEdit2),
                       static_cast<QObject*>(m_ui->FlatComboBox1), static_cast<QObject*>(m_ui->FlatEdit1),
                       static_cast<QObject*>(m_ui->FlatEdit7), static_cast<QObject*>(m_ui->Panel14)})
        w->installEventFilter(this);

    // The handlers run inside the guard where the signal enters; the methods themselves throw.
    auto guarded = [this](void (EntryPage::*handler)()) {
        return [this, handler] { ui::guard(this, [this, handler] { (this->*handler)(); }); };
    };
    connect(m_types, &entry::TypeLookup::currentChanged, this, &EntryPage::typeChanged);
    connect(m_ui->FlatComboBox1, &QComboBox::activated, this, guarded(&EntryPage::FlatEdit7Change));
    connect(m_ui->FlatEdit7, &QLineEdit::textChanged, this, guarded(&EntryPage::FlatEdit7Change));
    connect(m_ui->FlatButton3, &QPushButton::clicked, this, guarded(&EntryPage::FlatButton3Click));
    connect(m_ui->FlatButton7, &QPushButton::clicked, this, guarded(&EntryPage::FlatButton7Click));
    connect(m_ui->FlatButton8, &QPushButton::clicked, this, guarded(&EntryPage::FlatButton8Click));
    connect(m_ui->FlatButton10, &QPushButton::clicked, this, guarded(&EntryPage::FlatButton10Click));
    connect(m_ui->SpeedButton7, &QToolButton::clicked, this, guarded(&EntryPage::SpeedButton7Click));
    for (QPushButton* b : m_ui->RzPanel2->findChildren<QPushButton*>())
        connect(b, &QPushButton::clicked, this, &EntryPage::RzRadioButton1Click);
    // What the clerk types into the plate field is never replaced by a reading of the photo.
    connect(m_ui->FlatEdit2, &QLineEdit::textEdited, this, [this] { m_plateTyped = true; });
    connect(&m_plateOffer, &entry::PlateOffer::offered, this, [this](const QString& plate) {
        if (!m_plateTyped)
            m_ui->FlatEdit2->setText(plate);
    });
}

EntryPage::~EntryPage() = default;

// ---- Start-up and page reset ------------------------------------------------------------------

void EntryPage::loadTypes()
{
    m_types->load(m_session.ListADO);
}

void EntryPage::masterDataChanged()
{
    m_typesStale = true;
    // A page waiting for its next vehicle takes them at once.
    if (!m_plateTyped)
        reloadStaleTypes();
}

void EntryPage::reloadStaleTypes()
{
    if (!m_typesStale)
        return;
    // The clerk's type stays chosen when the station still has it.
    m_typesStale = false;
    const QString type = m_types->type();
    loadTypes();
    m_types->select(type);
    total();
}

void EntryPage::typeChanged()
{
    // The list's cursor follows the box: type fee and icon of the selected row.
    m_ui->FlatEdit16->setText(m_types->price());
    m_ui->FlatDBEdit2->setText(m_types->icon());
}

void EntryPage::ToolButton2Click()
{
    resetPage();
}

void EntryPage::resetPage()
{
    // What was typed into the fields so far is no card number: the next swipe starts afresh.
    m_swipeBuffer.clear();
    m_plateOffer.cancel();
    m_plateTyped = false;
    m_ui->DBDateTimeEditEh1->setDateTime(core::Clock::now());
    serialNumber(true);
    reloadStaleTypes();
    emit frontRequested();
    const QString& plate = m_session.settings.DefaultPlate;
    if (!plate.trimmed().isEmpty())
        m_ui->FlatEdit2->setText(plate);
    FlatEdit7Change();
    m_ui->FlatEdit2->setFocus();
}

void EntryPage::makedanhao(bool prefill)
{
    serialNumber(prefill);
}

void EntryPage::serialNumber(bool prefill)
{
    m_serial = m_service.nextSerial();
    m_ui->GroupBox2->setTitle(QStringLiteral("流水号:") + shownSerial());
    if (prefill) {
        m_ui->FlatEdit21->setText(m_serial);
        if (m_session.settings.DefaultPlate.isEmpty())
            m_ui->FlatEdit2->setText(m_serial);
    }
}

QString EntryPage::resetPlate() const
{
    const QString& plate = m_session.settings.DefaultPlate;
    return plate.trimmed().isEmpty() ? m_serial : plate;
}

QString EntryPage::EntrySerial() const
{
    return m_serial;
}

QString EntryPage::shownSerial() const
{
    return m_session.Lane > 0 ? QStringLiteral("%1-%2").arg(m_session.Lane).arg(m_serial) : m_serial;
}

// ---- Lookups ------------------------------------------------------------------------------------

void EntryPage::carin(const QString& text, bool byCard)
{
    history(text, byCard);
}

void EntryPage::history(const QString& text, bool byCard)
{
    const std::optional<entry::History> h = m_service.latestPassage(text, byCard);
    if (!h)
        return;
    // A type that is no longer in the list leaves the box on its row, so that the type and the
    // type fee stored together always belong together.
    m_types->select(h->type);
    if (byCard)
        m_ui->FlatEdit2->setText(h->plate);
    else
        m_ui->FlatEdit21->setText(h->cardNumber);
}

void EntryPage::FlatEdit21Exit()
{
    cardCheck();
}

void EntryPage::cardCheck()
{
    const std::optional<entry::MonthlyCard> card = m_service.cardByNumber(m_ui->FlatEdit21->text());
    if (!card) {
        m_ui->FlatEdit10->clear();
        return;
    }
    m_ui->FlatEdit1->setText(QStringLiteral("0"));
    m_ui->FlatEdit7->setText(QStringLiteral("0"));
    m_ui->FlatEdit8->setText(QStringLiteral("0"));
    m_ui->FlatEdit10->setText(QStringLiteral("月卡用户"));
    if (entry::EntryService::isExpired(*card, core::Clock::now())) {
        ui::Dialogs::information(this, QStringLiteral("过期月卡,到期时间:") + card->expiryText);
        m_ui->FlatEdit10->setText(QStringLiteral("过期月卡"));
    }
}

void EntryPage::FlatEdit2Exit()
{
    plateCheck();
}

void EntryPage::plateCheck()
{
    const std::optional<entry::MonthlyCard> card = m_service.cardByPlate(m_ui->FlatEdit2->text());
    m_ui->FlatEdit1->setText(QStringLiteral("0"));
    m_ui->FlatEdit7->setText(QStringLiteral("0"));
    m_ui->FlatEdit8->setText(QStringLiteral("0"));
    if (!card) {
        m_ui->FlatEdit10->clear();
        return;
    }
    m_ui->FlatEdit10->setText(QStringLiteral("月卡用户"));
    if (entry::EntryService::isExpired(*card, core::Clock::now()))
        m_ui->FlatEdit10->setText(QStringLiteral("月卡用户-已过期"));
}

// ---- Total --------------------------------------------------------------------------------------

void EntryPage::FlatEdit7Change()
{
    total();
}

void EntryPage::total()
{
    const QString fee = m_ui->FlatEdit7->text();
    if (fee.trimmed().isEmpty()) {
        m_ui->FlatEdit8->setText(m_ui->FlatEdit16->text());
        return;
    }
    m_ui->FlatEdit8->setText(totalOf(fee, m_ui->FlatEdit16->text()));
}

// ---- Prefix buttons -----------------------------------------------------------------------------

void EntryPage::RzRadioButton1Click()
{
    const auto* button = qobject_cast<const QPushButton*>(sender());
    if (!button)
        return;
    m_ui->FlatEdit2->setText(button->text());
    m_plateTyped = true;
    m_ui->FlatEdit2->setFocus();
    m_ui->FlatEdit2->setCursorPosition(int(m_ui->FlatEdit2->text().size()));
}

void EntryPage::SpeedButton7Click()
{
    m_ui->RzPanel2->setVisible(m_ui->RzPanel2->isHidden());
}

// ---- Confirmation -------------------------------------------------------------------------------

void EntryPage::FlatButton3Click()
{
    confirm();
}

void EntryPage::confirm()
{
    // The tonnage and fee typed for this vehicle are no card number (F9 and the button end no
    // swipe). A plate reading still under way is for this vehicle's page only: F9 waits for none.
    m_swipeBuffer.clear();
    m_plateOffer.cancel();
    if (!entry::requireShift(m_session, this))
        return;
    if (m_ui->FlatComboBox1->currentText().isEmpty()) {
        ui::Dialogs::information(this, QStringLiteral("请选择车辆类型！"));
        return;
    }
    if (m_ui->FlatEdit16->text().isEmpty()) {
        ui::Dialogs::information(this, QStringLiteral("请选择车辆类型,价格不能为空"));
        return;
    }
    // Fee and type fee that are numbers but make no total: the total field still shows the total of
    // an earlier fee, which must not be stored beside this one. A fee that is no number at all is
    // refused by the database with the column's name, as before.
    const QString fee = m_ui->FlatEdit7->text();
    const QString typeFee = m_ui->FlatEdit16->text();
    if (core::fmt::toNumber(fee.trimmed()) && core::fmt::toNumber(typeFee.trimmed()))
        totalOf(fee, typeFee);

    QString expiry;
    if (const std::optional<entry::MonthlyCard> card = m_service.validCard(m_ui->FlatEdit21->text())) {
        expiry = card->expiryText;
        m_ui->FlatEdit8->setText(QStringLiteral("0"));
        m_ui->FlatEdit10->setText(QStringLiteral("到期时间:") + expiry);
    }
    if (m_session.settings.ConfirmPrompt) {
        ui::Dialogs::information(this, QStringLiteral("车辆进场：") + m_ui->FlatEdit2->text() +
                                           QStringLiteral("，到期时间：") + expiry);
    }

    serialNumber(false);
    // The serial number was just computed: the ticket goes out without asking the database again.
    // A ticket that cannot be printed at all (a damaged template, no printer, a text the port's code
    // page cannot hold) is reported as a port that cannot be opened is, and the vehicle is still let
    // in: its ticket can be reprinted from the stored passage. A text ticket that fails after its
    // first line ends the confirmation here, before the row.
    if (m_session.settings.AutoPrint) {
        try {
            printTicket();
        } catch (const report::TemplateError& e) {
            ui::Dialogs::error(this, e.message());
        } catch (const report::PrintError& e) {
            ui::Dialogs::error(this, e.message());
        } catch (const entry::TicketNotPrinted& e) {
            ui::Dialogs::error(this, e.message());
        }
    }

    const entry::Passage p = pagePassage();
    // The passage and its log row go in together, one commit. A value the database rejects ends the
    // confirmation here: neither row, no photo filed, and the page keeps what the clerk typed.
    m_service.storePassage(p);

    // The counters of the main window follow the stored passage.
    emit m_session.changes.passagesChanged();
    if (m_photo.photoTaken())
        m_photo.fileFor(p.plate);
    window()->setWindowTitle(QStringLiteral("车辆通过,车牌号:") + p.plate + QStringLiteral(" 总额:") +
                             p.total);
    entry::showOnDisplay(m_display, p, !expiry.isEmpty());

    clearPhoto();
    m_ui->FlatEdit21->clear();
    m_ui->FlatEdit2->clear();
    m_ui->FlatEdit1->setText(QStringLiteral("0"));
    m_ui->FlatEdit7->setText(QStringLiteral("0"));
    m_ui->FlatEdit8->setText(QStringLiteral("0"));
    m_ui->FlatEdit10->clear();
    const QString& plate = m_session.settings.DefaultPlate;
    if (!plate.trimmed().isEmpty())
        m_ui->FlatEdit2->setText(plate);
    resetPage();
}

// ---- Card swipe ---------------------------------------------------------------------------------

void EntryPage::FormKeyPress(QKeyEvent* event)
{
    if (!event)
        return;
    if (!isEnter(event)) {
        // A reader types the card number's characters; Esc, Backspace or Tab pressed by the clerk in
        // between are no part of any card number.
        for (const QChar c : event->text()) {
            if (!c.isNonCharacter() && c.category() != QChar::Other_Control)
                m_swipeBuffer += c;
        }
        return;
    }
    m_swipeRanPassage = false;
    const QString typed = m_swipeBuffer;
    m_swipeBuffer.clear();
    swipe(typed);
}

void EntryPage::swipe(const QString& cardNumber)
{
    if (!entry::requireShift(m_session, this))
        return;
    const std::optional<entry::MonthlyCard> card = m_service.cardByNumber(cardNumber);
    if (!card)
        return;
    // The Enter that ended the card number belongs to the swipe: the field that has the focus
    // must not run its own Enter action on top of it (in the fee field that would store the
    // vehicle a second time).
    m_swipeRanPassage = true;
    resetPage();
    m_ui->FlatEdit21->setText(cardNumber);
    cardCheck();
    m_types->select(card->type);
    // The plate field holds only what the reset put there (the default plate or the serial number):
    // the vehicle is the card's own, so its plate is what plate searches and lists must find.
    if (!card->plate.trimmed().isEmpty() && m_ui->FlatEdit2->text() == resetPlate())
        m_ui->FlatEdit2->setText(card->plate);
    confirm();
    resetPage();
}

bool EntryPage::swipeTookEnter()
{
    const bool took = m_swipeRanPassage;
    m_swipeRanPassage = false;
    return took;
}

// ---- Tickets ------------------------------------------------------------------------------------

entry::Passage EntryPage::pagePassage() const
{
    entry::Passage p;
    p.cardNumber = m_ui->FlatEdit21->text();
    p.plate = m_ui->FlatEdit2->text();
    p.type = m_ui->FlatComboBox1->currentText();
    p.typeFee = m_ui->FlatEdit16->text();
    p.tonnage = m_ui->FlatEdit1->text();
    p.fee = m_ui->FlatEdit7->text();
    p.total = m_ui->FlatEdit8->text();
    p.remark = m_ui->FlatEdit10->text();
    p.entryTime = m_ui->DBDateTimeEditEh1->text();
    p.icon = m_ui->FlatDBEdit2->text();
    p.operatorName = m_session.op.OperatorName;
    return p;
}

entry::TicketValues EntryPage::pageTicketValues() const
{
    entry::TicketValues v;
    static_cast<entry::Passage&>(v) = pagePassage();
    v.serial = shownSerial();
    return v;
}

QString EntryPage::ticketValue(const QString& name) const
{
    return m_reprintMode ? m_reprintValues.value(name) : pageTicketValues().value(name);
}

bool EntryPage::ReprintMode() const
{
    return m_reprintMode;
}

void EntryPage::FlatButton7Click()
{
    serialNumber(false);
    if (!entry::requireShift(m_session, this))
        return;
    printTicket();
}

void EntryPage::printTicket()
{
    entry::TicketValues values = pageTicketValues();
    values.ticketCode = m_codes.codeFor(values);
    if (m_session.settings.PrintMode == QLatin1String("2")) {
        if (!m_printer.printText(m_session.settings.PrinterPort, values))
            ui::Dialogs::information(this, QStringLiteral("端口错误，打印小票失败!"));
        return;
    }
    m_printer.printTemplate(values);
}

void EntryPage::FlatButton4Click(const entry::TicketValues& viewed)
{
    m_reprintValues = viewed;
    m_reprintValues.ticketCode = m_codes.codeFor(viewed);
    m_reprintMode = true;
    const auto done = qScopeGuard([this] { m_reprintMode = false; });
    m_printer.printTemplate(m_reprintValues);
}

void EntryPage::openTemplateDesigner()
{
    const QString path = ui::Dialogs::openFileName(this, QStringLiteral("请选择需要编辑的单据报表文件"),
                                                   store::programDir(), QStringLiteral("*.fr3|*.fr3"));
    if (path.isEmpty())
        return;
    report::DesignerDialog designer(
        path, [this](const QString& name) { return ticketValue(name); }, this);
    designer.setVariables(entry::TicketValues::variableNames());
    connect(&designer, &report::DesignerDialog::templateSaved, this, [this] { m_printer.templateChanged(); });
    designer.exec();
}

// ---- Photo --------------------------------------------------------------------------------------

void EntryPage::startDevices()
{
    connect(&m_display, &devices::DisplayPort::problem, this, &EntryPage::deviceProblem,
            Qt::UniqueConnection);
    entry::startDisplay(m_display, m_session.settings);
    m_printer.setSerialSettings(devices::SerialSettings::fromText(m_session.settings.PrinterSerial));
}

void EntryPage::setupCapture()
{
    m_photo.setUp(m_ui->Panel14);
}

void EntryPage::takePhoto()
{
    FlatButton8Click();
    m_ui->FlatEdit7->setFocus();
}

void EntryPage::FlatButton8Click()
{
    const entry::PhotoCapture::Result result = m_photo.take(m_session.settings.ImageSource, m_ui->Panel14);
    if (result != entry::PhotoCapture::Result::Taken) {
        ui::Dialogs::information(this, entry::PhotoCapture::messageFor(result));
        return;
    }
    showWorkingPhoto();
    m_photo.setPhotoTaken(true);
    // The plate is found by its colours: the camera's frame has them, the working photo is gray.
    const QString frame = capture::PhotoFiles::framePath(entry::PhotoCapture::imagesDir());
    const bool camera = m_session.settings.ImageSource == QLatin1String("2") && QFile::exists(frame);
    m_plateOffer.start(camera ? frame : entry::PhotoCapture::workingPhoto(),
                       m_session.settings.PlateConfidence.toInt());
}

void EntryPage::waitForPlateReading()
{
    m_plateOffer.waitForFinished();
    // The watcher's signal comes through the event loop.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void EntryPage::showWorkingPhoto()
{
    const QString path = entry::PhotoCapture::workingPhoto();
    if (!QFile::exists(path))
        return;
    if (entry::PhotoCapture::workingPhotoEmpty()) {
        ui::Dialogs::information(this, QStringLiteral("扫描图片的大小为0,打开失败!"));
        return;
    }
    QImage image;
    // A working photo that cannot be read is reported and not taken: it must not be filed as the
    // vehicle's photo.
    if (!image.load(path, "JPG"))
        throw core::Error(QStringLiteral("图片“%1”不是有效的JPEG文件，无法打开。").arg(path));
    m_ui->Panel14->setPixmap(QPixmap::fromImage(image));
}

void EntryPage::clearPhoto()
{
    m_ui->Panel14->setText(kNoPhoto);
}

void EntryPage::FlatButton10Click()
{
    const QString path = entry::PhotoCapture::workingPhoto();
    if (QFile::exists(path))
        devices::ShellOpen::openFile(path);
}

void EntryPage::cleanupAtClose()
{
    entry::PhotoCapture::cleanUp();
}

// ---- Keyboard flow ------------------------------------------------------------------------------

bool EntryPage::enterPressed(QObject* watched)
{
    // The swipe that has just run a passage took this Enter.
    if (swipeTookEnter())
        return true;
    if (watched == m_ui->FlatEdit21) {
        ui::guard(this, [this] {
            history(m_ui->FlatEdit21->text(), true);
            cardCheck();
        });
    } else if (watched == m_ui->FlatEdit2) {
        ui::guard(this, [this] {
            history(m_ui->FlatEdit2->text(), false);
            plateCheck();
        });
        // The plate check has just run: moving on to the type box needs no second one.
        m_movingFromPlate = true;
        m_ui->FlatComboBox1->setFocus();
        m_movingFromPlate = false;
    } else if (watched == m_ui->FlatComboBox1) {
        ui::guard(this, [this] { FlatEdit7Change(); });
        m_ui->FlatEdit1->setFocus();
    } else if (watched == m_ui->FlatEdit1) {
        m_ui->FlatEdit7->setFocus();
    } else if (watched == m_ui->FlatEdit7) {
        ui::guard(this, [this] { FlatButton3Click(); });
    }
    return true;
}

bool EntryPage::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (isEnter(static_cast<QKeyEvent*>(event)) && watched != m_ui->Panel14)
            return enterPressed(watched);
        break;
    case QEvent::FocusOut:
        if (leavesField(static_cast<QFocusEvent*>(event))) {
            if (watched == m_ui->FlatEdit21)
                ui::guard(this, [this] { FlatEdit21Exit(); });
            else if (watched == m_ui->FlatEdit2 && !m_movingFromPlate)
                ui::guard(this, [this] { FlatEdit2Exit(); });
            else if (watched == m_ui->FlatComboBox1)
                ui::guard(this, [this] { FlatEdit7Change(); });
        }
        break;
    case QEvent::MouseButtonDblClick:
        if (watched == m_ui->Panel14)
            ui::guard(this, [this] { FlatButton10Click(); });
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
