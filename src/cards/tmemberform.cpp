#include "cards/tmemberform.h"

TMemberForm::TMemberForm(store::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), m_session(session)
{
    setObjectName(QStringLiteral("MemberForm"));
    setWindowTitle(QStringLiteral("月卡管理"));
}

TMemberForm::~TMemberForm() = default;
