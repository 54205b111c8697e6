#include "shell/settlementpage.h"

#include "ui_settlementpage.h"

SettlementPage::SettlementPage(store::Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_ui(std::make_unique<Ui::SettlementPage>())
{
    m_ui->setupUi(this);
}

SettlementPage::~SettlementPage() = default;
