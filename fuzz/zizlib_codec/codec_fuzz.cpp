// Feeds arbitrary bytes to the base library's readers of outside data. Each
// must return normally: no read outside the input, no abort.
#include <cstddef>
#include <cstdint>

#include "ZIZEncryption.h"
#include "_chByteCollecter.h"
#include "_chConvert.h"
#include "_chEncode.h"

namespace
{
// A record as other modules pack them: fields, a text and a list.
struct Window
{
    int nId = 0;
    chRect rect;
    bool bShown = false;
};

const unsigned char* Byte2Object(const unsigned char* p, Window& w)
{
    p = ::Byte2Object(p, w.nId);
    p = ::Byte2Object(p, w.rect);
    return ::Byte2Object(p, w.bShown);
}

void readCommand(const uint8_t* data, size_t size)
{
    chByteBrusher r(data, static_cast<int>(size));
    chReferenceStringT<char> strName;
    int nValue = 0;
    double dValue = 0;
    chObjList_stack<Window, 16> listWindows;
    chObjList_reference<chReferenceStringT<char>, 32, true> listNames;
    r >> strName >> nValue >> listWindows >> dValue >> listNames;
}

void readText(const chConstStringT<char>& text)
{
    chConstStringT<char> view = text;
    view.popupQuotaString();
    fromQuotaString(text);
    zizBase642Bin(text);
    zizText2Bin(text);
    zizBase162Bin(text);
    chUTF82W(text);
    zizTextBreak(text, ',');
    zizGetWords(text);
    int n = 0;
    unsigned long ul = 0;
    double d = 0;
    toValue(text, n);
    toValue(text, ul);
    toValue(text, d);
    txtToi<char>(text);
    chConstStringT<char> number = text;
    number.popupInt();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    readCommand(data, size);
    // The text forms see the bytes up to the first zero byte (a view refuses
    // a counted range that ends in one).
    size_t n = 0;
    while (n < size && data[n] != 0)
        ++n;
    const char* p = reinterpret_cast<const char*>(data);
    chConstStringT<char> text(p, p + n);
    readText(text);
    pswDecrypt(text);
    return 0;
}
