// The operator password is never kept in the clear: the settings file stores a salted,
// slow hash as one self-describing text, "pbkdf2-sha256$<iterations>$<salt>$<hash>"
// (salt and hash in base64). Files of older versions hold the plain password; such a
// value still matches by plain comparison and is replaced by its hash at the next save.
#pragma once

#include <QByteArray>
#include <QString>

// The password the tool ships with.
inline constexpr char kDefaultPassword[] = "8152";

// PBKDF2 with HMAC-SHA256 as the pseudo-random function.
QByteArray pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations,
                        int keyLength);

// Hashes `plain` with a fresh random salt; the result is what the settings store.
QString hashPassword(const QString &plain);

// True when `stored` is a well-formed hash text (as opposed to a legacy plain password).
bool isPasswordHash(const QString &stored);

// Does `candidate` match the stored value? Compares in constant time.
bool passwordMatches(const QString &stored, const QString &candidate);
