#pragma once

#include <QByteArray>

class DcmImageInfo;

// One decoded frame of an instance, as the toolkit delivers it: rows x
// columns x samples, multi-byte samples in machine byte order, the stored
// values (no rescale applied), padded to an even size.
class Frame
{
public:
    Frame(int frameNumber, const QByteArray& frameData, const DcmImageInfo* info)
        : number(frameNumber), data(frameData), imageInfo(info)
    {
    }

    int number;
    QByteArray data;
    // The instance's description; owned by the instance record.
    const DcmImageInfo* imageInfo;
};
