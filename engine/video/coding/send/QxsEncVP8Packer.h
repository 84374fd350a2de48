// VP8 packetizer: each packet is a one-byte VP8 payload descriptor and a
// piece of one partition of the frame, cut by the frame's partition table.
#pragma once

#include "EcodedFrameExtraInfo.h"
#include "QxsEncStreamPacking.h"

class QxsEncVP8Packer : public QxsEncStreamPacking
{
public:
    struct InfoStruct
    {
        unsigned int offset = 0;
        unsigned int size = 0;
        unsigned char start = 0;
        unsigned int partition = 0;
        const unsigned char* piece = nullptr;
    };

    static unsigned long CalcNextSize(unsigned long room, unsigned long rest, bool split)
    {
        if (room == 0 || rest == 0)
            return 0;
        if (rest <= room)
            return rest;
        return split ? room : 0;
    }
    static int PrecalcPayloadDesciptorSize() { return 1; }

    // The frame's VP8 information from the encoder's feedback.
    void VP8InfoStructCast(const VP8EncoderFeedBackInfo& info);

    // The descriptor's optional fields. X stays 0, so none is written into a
    // packet; the lengths and the picture ID writer follow the descriptor's
    // layout for a caller that turns them on.
    bool XFieldPresent() const { return false; }
    // 0 without a picture ID (0xffff), 1 byte up to 127, else 2.
    int PictureIdLength() const;
    bool PictureIdPresent() const { return PictureIdLength() > 0; }
    bool TL0PicIdxFieldPresent() const { return m_tl0_pic_idx != -1; }
    bool TIDFieldPresent() const { return m_temporal_idx != -1; }
    bool KeyIdxFieldPresent() const { return m_key_idx != -1; }
    // Picture ID, TL0 index and TID bytes, plus the extension byte when any.
    int PayloadDescriptorExtraLength() const;
    // The picture ID in its 1- or 2-byte form (M bit set for 2); -1 when room
    // is too small.
    int WritePictureID(unsigned char* out, unsigned long room) const;
    int WriteExtensionFields(unsigned char* out, unsigned long room) const;
    int WritePictureIDFields(unsigned char*, unsigned long) const { return 0; }
    int WriteTl0PicIdxFields(unsigned char*, unsigned long) const { return 0; }
    int WriteTIDFields(unsigned char*, unsigned long) const { return 0; }

protected:
    int DoPackalizeImpl(const unsigned char* data, unsigned long len, bool& key, EcodedFrameExtraInfo* extra) override;
    void ResetInternal() override { QxsEncStreamPacking::ResetInternal(); }

private:
    int GeneratePackets();
    int DumpOnePacket(const InfoStruct& info);
    int WriteHeaderAndPayload(const InfoStruct& info, unsigned char* out, unsigned long len) const;

    const unsigned char* m_frame = nullptr;
    unsigned long long m_frame_len = 0;
    webrtc::RTPFragmentationHeader m_parts;
    unsigned char m_non_reference = 0;
    short m_picture_id = -1;
    short m_tl0_pic_idx = -1;
    signed char m_temporal_idx = -1;
    int m_key_idx = -1;
};
