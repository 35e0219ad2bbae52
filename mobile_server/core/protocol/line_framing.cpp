#include "mobile_server/core/protocol/line_framing.h"

namespace protocol {

Frame nextLine(QByteArrayView input, qsizetype maxLineBytes, qsizetype from) {
    Frame frame;
    const qsizetype end = input.indexOf('\n', from);
    if (end < 0) {
        frame.status =
            input.size() > maxLineBytes ? Frame::Status::TooLong : Frame::Status::NeedMore;
        frame.scanned = input.size();
        return frame;
    }
    if (end > maxLineBytes) {
        frame.status = Frame::Status::TooLong;
        return frame;
    }
    frame.status = Frame::Status::Line;
    frame.consumed = end + 1;
    frame.line = input.first(end > 0 && input[end - 1] == '\r' ? end - 1 : end);
    return frame;
}

} // namespace protocol
