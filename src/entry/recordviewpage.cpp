#include "entry/recordviewpage.h"

#include "ui_recordviewpage.h"

RecordViewPage::RecordViewPage(store::Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_ui(std::make_unique<Ui::RecordViewPage>())
{
    m_ui->setupUi(this);
}

RecordViewPage::~RecordViewPage() = default;
