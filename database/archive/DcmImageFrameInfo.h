#pragma once

#include <QtGlobal>

// Geometry and pixel-value transform of one frame, filled by the rendering
// code. Everything is zero after default construction.
class DcmImageFrameInfo
{
public:
    DcmImageFrameInfo() = default;
    DcmImageFrameInfo(const DcmImageFrameInfo&) = default;
    DcmImageFrameInfo& operator=(const DcmImageFrameInfo&) = default;
    virtual ~DcmImageFrameInfo() = default;

    float getSliceThickness() const { return m_sliceThickness; }
    void setSliceThickness(float value) { m_sliceThickness = value; }
    const double* getPosition() const { return m_position; }
    double* position() { return m_position; }
    // Row direction x, y, z, then column direction x, y, z.
    const double* getOrientation() const { return m_orientation; }
    double* orientation() { return m_orientation; }
    float getWindowCenter() const { return m_windowCenter; }
    void setWindowCenter(float value) { m_windowCenter = value; }
    float getWindowWidth() const { return m_windowWidth; }
    void setWindowWidth(float value) { m_windowWidth = value; }
    qint64 getSmallestPixelValue() const { return m_smallestPixelValue; }
    void setSmallestPixelValue(qint64 value) { m_smallestPixelValue = value; }
    qint64 getLargestPixelValue() const { return m_largestPixelValue; }
    void setLargestPixelValue(qint64 value) { m_largestPixelValue = value; }
    void setRescale(float slope, float intercept)
    {
        m_rescaleSlope = slope;
        m_rescaleIntercept = intercept;
    }
    // A slope that is practically zero means "not set": 1.
    float getRescaleSlope() const;
    // An intercept that is practically zero reads as 0.
    float getRescaleIntercept() const;
    // Row spacing, then column spacing, as stored.
    const double* getPixelSpacing() const { return m_pixelSpacing; }
    void setPixelSpacing(double first, double second)
    {
        m_pixelSpacing[0] = first;
        m_pixelSpacing[1] = second;
    }

private:
    float m_sliceThickness = 0;
    double m_position[3] = {0, 0, 0};
    double m_orientation[6] = {0, 0, 0, 0, 0, 0};
    float m_windowCenter = 0;
    float m_windowWidth = 0;
    qint64 m_smallestPixelValue = 0;
    qint64 m_largestPixelValue = 0;
    float m_rescaleIntercept = 0;
    float m_rescaleSlope = 0;
    double m_pixelSpacing[2] = {0, 0};
};
