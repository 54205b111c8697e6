#include "settings/tchangepwsform.h"

TChangePWSForm::TChangePWSForm(store::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), m_session(session)
{
    setObjectName(QStringLiteral("ChangePWSForm"));
    setWindowTitle(QStringLiteral("修改密码"));
}

TChangePWSForm::~TChangePWSForm() = default;
