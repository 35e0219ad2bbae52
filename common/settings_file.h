#pragma once

#include <QString>
#include <stdexcept>

class QIODevice;

// The store's settings file (qdayarlar.ini): sections and keys, read and written with the results
// the Windows profile-string functions give, so files prepared on Windows keep working.
//
// Errors: a refused write raises SettingsWriteError; reads never fail (missing means empty).
class SettingsWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SettingsFile {
public:
    static constexpr int kMaxValueLength = 2047;

    explicit SettingsFile(QString path);

    // <dir>/qdayarlar.ini
    static QString pathIn(const QString& directory);

    const QString& path() const { return m_path; }
    bool exists() const;

    // Empty text when the file, section or key is missing. Blanks at both ends and one pair of
    // matching enclosing quotation marks are dropped; at most kMaxValueLength characters.
    QString readString(const QString& section, const QString& key) const;
    QString readString(const char* section, const char* key) const {
        return readString(QString::fromLatin1(section), QString::fromLatin1(key));
    }

    // Replaces the key's value in place (or adds the key or section), keeps every other line and
    // the file's encoding, and returns only when the file is on disk.
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeString(const char* section, const char* key, const QString& value) {
        writeString(QString::fromLatin1(section), QString::fromLatin1(key), value);
    }

    // writeString's edit on open devices: the file's bytes from current (null: no file yet) to
    // out, which refuses by returning false.
    static bool edit(QIODevice* current, QIODevice& out, const QString& section, const QString& key,
                     const QString& value);

private:
    QString m_path;
};

// The file's text read once: the values a run reads come from the same moment and cost one
// parse. A missing file reads as empty.
class SettingsSnapshot {
public:
    explicit SettingsSnapshot(const SettingsFile& file);
    // The text of a file's bytes read from an open device.
    explicit SettingsSnapshot(QIODevice& contents);

    const QString& path() const { return m_path; }
    // As SettingsFile::readString.
    QString readString(const QString& section, const QString& key) const;
    QString readString(const char* section, const char* key) const {
        return readString(QString::fromLatin1(section), QString::fromLatin1(key));
    }

private:
    QString m_path;
    QString m_text;
};
