#include "entry/recordviewpage.h"

#include "core/error.h"
#include "entry/entrypage.h"
#include "entry/entryservice.h"
#include "entry/entrytextvalidator.h"
#include "store/session.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui_recordviewpage.h"

#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>

namespace {
const QString kNoPhoto = QStringLiteral("暂无图片");
}

RecordViewPage::RecordViewPage(store::Session& session, EntryPage& entryPage, QWidget* parent)
    : QWidget(parent), m_session(session), m_entryPage(entryPage),
      m_ui(std::make_unique<Ui::RecordViewPage>()), m_service(session)
{
    m_ui->setupUi(this);
    // The tonnage field takes neither the double quote nor the apostrophe, as on the entry page; no
    // correctable field takes control characters or broken text.
    m_ui->FlatEdit11->setValidator(new entry::EntryTextValidator(QStringLiteral("\"'"), m_ui->FlatEdit11));
    for (QLineEdit* field : {m_ui->FlatEdit12, m_ui->FlatEdit13, m_ui->FlatEdit4})
        field->setValidator(new entry::EntryTextValidator(QString(), field));
    for (QObject* w : {static_cast<QObject*>(m_ui->Panel2), static_cast<QObject*>(m_ui->Image1),
                       static_cast<QObject*>(m_ui->FlatEdit11), static_cast<QObject*>(m_ui->FlatEdit12)})
        w->installEventFilter(this);

    auto guarded = [this](void (RecordViewPage::*handler)()) {
        return [this, handler] { ui::guard(this, [this, handler] { (this->*handler)(); }); };
    };
    connect(m_ui->FlatButton2, &QPushButton::clicked, this, guarded(&RecordViewPage::FlatButton2Click));
    connect(m_ui->FlatButton4, &QPushButton::clicked, this, guarded(&RecordViewPage::FlatButton4Click));
    connect(m_ui->FlatButton6, &QPushButton::clicked, this, guarded(&RecordViewPage::FlatButton6Click));
}

RecordViewPage::~RecordViewPage() = default;

QString RecordViewPage::ViewedRecordID() const
{
    return m_viewedId;
}

void RecordViewPage::loaddata(qint64 id)
{
    // Read first: a passage deleted since the list was read leaves the page on what it showed.
    const std::optional<store::Passage> p = m_service.passage(id);
    if (!p)
        throw core::Error(QStringLiteral("流水号为%1的记录已不存在。").arg(id));
    emit frontRequested();

    m_viewedId = QString::number(id);
    m_ui->GroupBox1->setTitle(QStringLiteral("流水号：") + entry::EntryService::formatSerial(id));
    m_ui->FlatEdit9->setText(p->cardNumber);
    m_ui->FlatEdit3->setText(p->plate);
    m_ui->FlatEdit14->setText(p->type);
    m_ui->FlatEdit15->setText(p->typeFee);
    m_ui->FlatEdit11->setText(p->tonnage);
    m_ui->FlatEdit12->setText(p->fee);
    m_ui->FlatEdit13->setText(p->total);
    m_ui->FlatEdit4->setText(p->remark);
    m_ui->Label7->setText(p->entryTime);
    m_ui->Label25->setText(p->operatorName);

    showPhoto(p->plate);

    // An administrator corrects these four; they stay open for the rest of the run.
    if (m_session.isAdmin()) {
        for (QLineEdit* field : {m_ui->FlatEdit11, m_ui->FlatEdit12, m_ui->FlatEdit13, m_ui->FlatEdit4})
            field->setReadOnly(false);
    }
}

void RecordViewPage::clearPhoto()
{
    // The panel's caption shows where there is no picture.
    m_ui->Image1->clear();
    m_ui->Image1->setText(kNoPhoto);
}

void RecordViewPage::showPhoto(const QString& plate)
{
    clearPhoto();
    const QString path = m_service.photoFor(plate);
    if (path.isEmpty())
        return;
    // A photo that cannot be read (missing beside the database, empty, damaged) shows as none: the
    // passage's fields are what the page is for.
    QImage image;
    if (!image.load(path))
        return;
    m_ui->Image1->setPixmap(QPixmap::fromImage(image));
}

void RecordViewPage::FlatButton2Click()
{
    if (!m_session.isAdmin()) {
        ui::Dialogs::information(this, QStringLiteral("抱歉,管理员才有权限修改。!"));
        return;
    }
    if (m_viewedId.isEmpty())
        return; // no passage shown yet
    const entry::Correction c{m_ui->FlatEdit11->text(), m_ui->FlatEdit12->text(), m_ui->FlatEdit13->text(),
                              m_ui->FlatEdit4->text()};
    if (!m_service.save(m_viewedId.toLongLong(), m_ui->GroupBox1->title(), c))
        throw core::Error(QStringLiteral("流水号为%1的记录已不存在，修改没有保存。").arg(m_viewedId));
    ui::Dialogs::information(this, QStringLiteral("保存完毕。"));
}

entry::TicketValues RecordViewPage::viewedTicketValues() const
{
    entry::TicketValues v;
    v.serial = m_viewedId;
    v.cardNumber = m_ui->FlatEdit9->text();
    v.plate = m_ui->FlatEdit3->text();
    v.type = m_ui->FlatEdit14->text();
    v.typeFee = m_ui->FlatEdit15->text();
    v.tonnage = m_ui->FlatEdit11->text();
    v.fee = m_ui->FlatEdit12->text();
    v.total = m_ui->FlatEdit13->text();
    v.entryTime = m_ui->Label7->text();
    v.remark = m_ui->FlatEdit4->text();
    v.operatorName = m_ui->Label25->text();
    return v;
}

void RecordViewPage::FlatButton4Click()
{
    m_entryPage.FlatButton4Click(viewedTicketValues());
}

void RecordViewPage::FlatButton6Click()
{
    // The enlarged photo is the working photo, as on the entry page.
    m_entryPage.FlatButton10Click();
}

void RecordViewPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        emit backRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool RecordViewPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick &&
        (watched == m_ui->Panel2 || watched == m_ui->Image1)) {
        ui::guard(this, [this] { FlatButton6Click(); });
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter in the tonnage and fee fields only moves on; nothing is stored.
            if (watched == m_ui->FlatEdit11)
                m_ui->FlatEdit12->setFocus();
            else if (watched == m_ui->FlatEdit12)
                m_ui->FlatEdit13->setFocus();
            return watched == m_ui->FlatEdit11 || watched == m_ui->FlatEdit12;
        }
    }
    return QWidget::eventFilter(watched, event);
}
