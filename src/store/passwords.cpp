/*
 * Hashes account passwords with Argon2id and checks typed ones against stored values. The prefix
 * test in isHash() decides for both matches() and isClearText() whether a stored value is a hash
 * or clear text.
 */
#include "store/passwords.h"
#include "core/error.h"

#include <QList>
#include <sodium.h>

namespace store {

namespace {
void ensureSodium()
{
    // A static local, so sodium_init() runs once and its result is remembered for later calls.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw core::Error(QStringLiteral("密码库初始化失败。"));
}

bool isHash(const QString& stored)
{
    return stored.startsWith(QLatin1String("$argon2id$"));
}
} // namespace

QString Passwords::hash(const QString& password)
{
    if (password.isEmpty())
        return QString();
    ensureSodium();
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw core::Error(QStringLiteral("计算密码散列时内存不足。"));
    return QString::fromLatin1(out);
}

bool Passwords::matches(const QString& stored, const QString& typed)
{
    if (stored.isEmpty())
        return typed.isEmpty();
    if (isHash(stored)) {
        ensureSodium();
        // Each hash carries its own random salt, so hashing the typed text again and comparing
        // would fail; the verify call reads the salt from the stored value.
        const QByteArray s = stored.toLatin1();
        const QByteArray t = typed.toUtf8();
        return crypto_pwhash_str_verify(s.constData(), t.constData(),
                                        static_cast<unsigned long long>(t.size())) == 0;
    }
    ensureSodium();
    const QByteArray a = stored.toUtf8();
    const QByteArray b = typed.toUtf8();
    // Sizes are compared first because sodium_memcmp() reads the same number of bytes from both.
    return a.size() == b.size() &&
           sodium_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

bool Passwords::isClearText(const QString& stored)
{
    return !stored.isEmpty() && !isHash(stored);
}

} // namespace store
