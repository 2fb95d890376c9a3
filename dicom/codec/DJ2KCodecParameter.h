#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>

// When a coding step gives the instance a new SOP Instance UID.
enum J2KUidCreation : int
{
    EJ2KUC_default = 0, // after lossy compression only
    EJ2KUC_always = 1,  // after every compression and decompression
    EJ2KUC_never = 2    // never, unless the encoder converts to SC
};

// Planar Configuration of colour images after decompression.
enum J2KPlanarConfiguration : int
{
    EJ2KPC_restore = 0, // keep the dataset's value; decide automatically when it is absent or invalid
    EJ2KPC_auto = 1,    // decide from SOP Class UID and Photometric Interpretation
    EJ2KPC_colorByPixel = 2,
    EJ2KPC_colorByPlane = 3
};

// Settings of the JPEG 2000 decoder and encoders, fixed at registration.
class DJ2KCodecParameter : public DcmCodecParameter
{
public:
    DJ2KCodecParameter(bool jp2kOptionsEnabled, Uint16 cblockWidth, Uint16 cblockHeight, bool preferCookedEncoding,
                       Uint32 fragmentSize, bool createOffsetTable, J2KUidCreation uidCreation, bool convertToSC,
                       J2KPlanarConfiguration planarConfiguration, bool ignoreOffsetTable);
    // The decoder's form: the encoder fields take their registered defaults.
    DJ2KCodecParameter(J2KUidCreation uidCreation, J2KPlanarConfiguration planarConfiguration, bool ignoreOffsetTable);
    DJ2KCodecParameter(const DJ2KCodecParameter& other) = default;
    ~DJ2KCodecParameter() override;

    DcmCodecParameter* clone() const override;
    const char* className() const override;

    J2KUidCreation getUidCreation() const { return m_uidCreation; }
    J2KPlanarConfiguration getPlanarConfiguration() const { return m_planarConfiguration; }
    bool getIgnoreOffsetTable() const { return m_ignoreOffsetTable; }
    bool getConvertToSC() const { return m_convertToSC; }
    bool getJp2kOptionsEnabled() const { return m_jp2kOptionsEnabled; }
    Uint16 getJp2kCBlockWidth() const { return m_cblockWidth; }
    Uint16 getJp2kCBlockHeight() const { return m_cblockHeight; }
    Uint32 getFragmentSize() const { return m_fragmentSize; }
    bool getCreateOffsetTable() const { return m_createOffsetTable; }
    bool isPreferCookedEncoding() const { return m_preferCookedEncoding; }

private:
    J2KUidCreation m_uidCreation;
    J2KPlanarConfiguration m_planarConfiguration;
    bool m_ignoreOffsetTable;
    bool m_convertToSC;
    bool m_jp2kOptionsEnabled;
    Uint16 m_cblockWidth;
    Uint16 m_cblockHeight;
    Uint32 m_fragmentSize;
    bool m_createOffsetTable;
    bool m_preferCookedEncoding;
};
