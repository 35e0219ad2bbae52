// Runs the fuzz target once on each file of its corpus; a broken promise aborts.
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main() {
    const QDir corpus(QStringLiteral(QD_SOURCE_DIR "/tests/fuzz/mobile_corpus"));
    const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
    for (const QString& name : files) {
        QFile f(corpus.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(f.fileName()));
            return 1;
        }
        const QByteArray bytes = f.readAll();
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()),
                               size_t(bytes.size()));
        std::printf("replayed %s (%lld bytes)\n", qPrintable(name), qlonglong(bytes.size()));
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "no corpus in %s\n", qPrintable(corpus.path()));
        return 1;
    }
    return 0;
}
