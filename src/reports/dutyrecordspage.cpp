#include "reports/dutyrecordspage.h"

#include "ui_dutyrecordspage.h"

DutyRecordsPage::DutyRecordsPage(store::Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_ui(std::make_unique<Ui::DutyRecordsPage>())
{
    m_ui->setupUi(this);
}

DutyRecordsPage::~DutyRecordsPage() = default;

void DutyRecordsPage::mainWindowShown() {}
