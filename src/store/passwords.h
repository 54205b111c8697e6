#pragma once

#include <QString>

namespace jet {
class Query;
}

namespace store {

// Account passwords as stored in 登陆表.密码: an Argon2id hash, or empty for "no password yet".
// Older files hold clear text; it is accepted once and replaced by its hash.
class Passwords
{
public:
    // Argon2id hash of a password; an empty password stays empty.
    static QString hash(const QString& password);
    // Does the typed password match the stored value? An empty stored value matches only an empty box.
    static bool matches(const QString& stored, const QString& typed);
    // A stored value that is clear text (not empty, not a hash) and should be replaced by its hash.
    static bool isClearText(const QString& stored);
};

} // namespace store
