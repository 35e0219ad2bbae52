// Any bytes as the records of a Records packet (and, whole, as any line the server may send):
// qdmobil's fast way through them either declines or prints exactly what reading the line as a
// document and writing each record back with Qt prints.
#include "tests/support/records_read_by_qt.h"
#include "tools/qdmobil/record_lines.h"

#include <cstdlib>

namespace {

void check(const QByteArray& line) {
    const std::optional<QByteArray> fast = recordsAsLines(line, 3);
    if (!fast)
        return;
    const std::optional<QByteArray> general = recordsReadByQt(line, 3);
    if (!general || *general != *fast)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    check(R"({"jsonrpc":"2.0","method":"Records","params":{"id":3,"Records":[)" + bytes + "]}}");
    check(bytes);
    return 0;
}
