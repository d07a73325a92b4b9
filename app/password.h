#pragma once
// The database password. The settings keep only where it comes from; the password itself is
// read when a connection logs in and wiped right after, so that it does not sit in the
// program's memory (and in what a crash leaves behind) for the whole run.
#include <QByteArray>
#include <QString>

#include <utility>

namespace quenlo {

// The environment variable that may hold the password.
inline constexpr char kPasswordVariable[] = "QUENLO_DB_PASSWORD";

// Overwrites the buffer with zeros and lets go of it. Only a buffer this is the last holder
// of is overwritten: writing to a shared one would make a private copy first and leave the
// shared one as it is, so a shared buffer is only let go.
void wipe(QString &text);
void wipe(QByteArray &bytes);

// Text that holds a password: movable, not copyable, wiped when it goes.
class Secret
{
public:
    Secret() = default;
    explicit Secret(QString text) : m_text(std::move(text)) {}
    ~Secret() { wipe(m_text); }
    Secret(Secret &&other) noexcept : m_text(std::move(other.m_text)) {}
    Secret &operator=(Secret &&other) noexcept
    {
        if (this != &other) {
            wipe(m_text);
            m_text = std::move(other.m_text);
        }
        return *this;
    }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;

    const QString &text() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }

private:
    QString m_text;
};

// Where the password comes from: nowhere (SQLite, or a login without one), an environment
// variable, or the first line of a file only its owner may read.
struct PasswordSource {
    enum class Kind { None, Environment, File };
    Kind kind = Kind::None;
    QString where; // the variable's name, or the file's path

    static PasswordSource environment(const QString &variable = QString::fromLatin1(kPasswordVariable))
    {
        return {Kind::Environment, variable};
    }
    static PasswordSource file(const QString &path) { return {Kind::File, path}; }

    bool operator==(const PasswordSource &other) const = default;

    // Reads the password now: the variable's value (an empty one counts as the empty
    // password), or the first line of the file. Throws std::runtime_error with a German
    // message when the file is a folder, a FIFO, a device or a socket (never opened, so a FIFO
    // cannot hold the start), may be read or written by others, cannot be read or has an
    // empty first line.
    Secret read() const;
};

} // namespace quenlo
