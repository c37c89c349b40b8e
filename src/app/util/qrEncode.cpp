#include "util/qrEncode.h"

#include <QByteArray>
#include <QtGlobal>
#include <qrencode.h>

namespace orvo {

QrMatrix encodeQr(const QString &text, int minVersion)
{
    QrMatrix matrix;
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || bytes.contains('\0'))
        return matrix;
    // libqrencode takes the version as a minimum and grows it when the text needs more room;
    // it gives null (not a crash) when no version holds the text.
    QRcode *code = QRcode_encodeString(bytes.constData(), qBound(1, minVersion, 40), QR_ECLEVEL_L,
                                       QR_MODE_8, 1);
    if (!code)
        return matrix;
    matrix.version = code->version;
    matrix.size = code->width;
    matrix.dark.resize(size_t(code->width) * size_t(code->width));
    for (size_t i = 0; i < matrix.dark.size(); ++i)
        matrix.dark[i] = (code->data[i] & 1) != 0;
    QRcode_free(code);
    return matrix;
}

} // namespace orvo
