#pragma once

#include <QString>

namespace testsupport {

// The first login of a new station's administrator asks for a new password twice. Before the login
// button is clicked: queues the answers when the account in the database is an administrator
// without a password (the station folder's database, or `database`). After it: forgets the two
// input boxes, so that a test sees what the program showed besides them.
void answerFirstPassword(const QString& name, const QString& database = QString());
void forgetFirstPassword();

// The password the answers set.
extern const QString kFirstPassword;

} // namespace testsupport
