/*
 * The frame record is extended with values of the whole image: frame count, bit depths, samples
 * per pixel, slice location, timing, series size, and rows and columns. A separate copy of the
 * first frame's geometry is also kept. Every field starts at zero or false, and every setter
 * stores its value unchecked. A zero can therefore mean unset as well as a real value; the
 * has-flags tell the two apart where they exist.
 */
#pragma once

#include "database/archive/DcmImageFrameInfo.h"

#include <QSize>

// Geometry of a whole image (the inherited fields) plus what the rendering
// code needs of its first frame and of the series it belongs to.
class DcmImageInfo : public DcmImageFrameInfo
{
public:
    DcmImageInfo() = default;

    // QSize takes the width first, so the columns come first. An image of 512 columns and 256 rows
    // gives QSize(512, 256).
    QSize getFrameOriginalImageSize() const { return QSize(m_columns, m_rows); }
    // Copies the data of `frame`; the member stays a plain DcmImageFrameInfo.
    void setFirstFrame(const DcmImageFrameInfo& frame) { m_firstFrame = DcmImageFrameInfo(frame); }
    // This is a reference to the stored member itself. A later setFirstFrame replaces what it
    // shows.
    const DcmImageFrameInfo& getFirstFrame() const { return m_firstFrame; }

    int getNumberOfFrames() const { return m_numberOfFrames; }
    void setNumberOfFrames(int value) { m_numberOfFrames = value; }
    quint16 getBitsAllocated() const { return m_bitsAllocated; }
    void setBitsAllocated(quint16 value) { m_bitsAllocated = value; }
    quint16 getBitsStored() const { return m_bitsStored; }
    void setBitsStored(quint16 value) { m_bitsStored = value; }
    quint16 getSamplesPerPixel() const { return m_samplesPerPixel; }
    void setSamplesPerPixel(quint16 value) { m_samplesPerPixel = value; }
    quint64 getPixelRepresentation() const { return m_pixelRepresentation; }
    void setPixelRepresentation(quint64 value) { m_pixelRepresentation = value; }
    float getSliceLocation() const { return m_sliceLocation; }
    void setSliceLocation(float value) { m_sliceLocation = value; }
    double getDistance() const { return m_distance; }
    void setDistance(double value) { m_distance = value; }
    // m_sliceLocation starts at 0, which is also a real location, so this flag is the only thing
    // that tells whether a location was set.
    bool hasSliceLocation() const { return m_hasSliceLocation; }
    void setHasSliceLocation(bool value) { m_hasSliceLocation = value; }
    // Position and orientation also start as all zeros, so this flag is what shows that they hold
    // real values.
    bool hasPositionAndOrientation() const { return m_hasPositionAndOrientation; }
    void setHasPositionAndOrientation(bool value) { m_hasPositionAndOrientation = value; }
    double getRepetitionTime() const { return m_repetitionTime; }
    void setRepetitionTime(double value) { m_repetitionTime = value; }
    double getEchoTime() const { return m_echoTime; }
    void setEchoTime(double value) { m_echoTime = value; }
    // True when the window came from the data set (or its first frame)
    // rather than from the pixel values.
    bool hasStoredWindow() const { return m_hasStoredWindow; }
    void setHasStoredWindow(bool value) { m_hasStoredWindow = value; }
    int getNumberOfInstancesInSeries() const { return m_numberOfInstancesInSeries; }
    void setNumberOfInstancesInSeries(int value) { m_numberOfInstancesInSeries = value; }
    quint16 getColumns() const { return m_columns; }
    void setColumns(quint16 value) { m_columns = value; }
    quint16 getRows() const { return m_rows; }
    void setRows(quint16 value) { m_rows = value; }

private:
    int m_numberOfFrames = 0;
    quint16 m_bitsAllocated = 0;
    quint16 m_bitsStored = 0;
    quint16 m_samplesPerPixel = 0;
    quint64 m_pixelRepresentation = 0;
    float m_sliceLocation = 0;
    double m_distance = 0;
    bool m_hasSliceLocation = false;
    bool m_hasPositionAndOrientation = false;
    // This is held by value, separate from the fields this class inherits, so the whole-image
    // geometry and the first frame's geometry can differ.
    DcmImageFrameInfo m_firstFrame;
    double m_repetitionTime = 0;
    double m_echoTime = 0;
    int m_numberOfInstancesInSeries = 0;
    bool m_hasStoredWindow = false;
    // Rows and columns are quint16, so each ranges from 0 to 65535.
    quint16 m_columns = 0;
    quint16 m_rows = 0;
};
