// The fatal checks that remain in the reports, strings and texts: each one
// stops the process with its expression.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "_chStringCompare.h"
#include "_chStringText.h"
#include "_chMessage.h"
#include "zizlib_test_util.h"

namespace
{
struct DeathCase
{
    const char* name;
    std::function<void()> run;
    const char* report;
};

const char* nullText()
{
    return nullptr;
}

const DeathCase deathCases[] = {
    {"strlen null", [] { chStrlen(nullText()); }, "lpszText != NULL"},
    {"strcpy null", [] { chStrcpy<char>(nullptr, "a"); }, "lpszSrc != NULL && lpszDes != NULL"},
    {"strncpy negative",
     []
     {
         char b[2];
         chStrncpy(b, "a", -1);
     },
     "lpszSrc != NULL && lpszDes != NULL && nCount >= 0"},
    {"view null text", [] { chConstStringT<char>(nullText(), 1); }, "lpszText != NULL && nCount >= 0"},
    {"view trailing nul", [] { chConstStringT<char>("ab", 3); }, "lpszText[nCount-1] != '\\0'"},
    {"view range reversed",
     []
     {
         const char* t = "abc";
         chConstStringT<char>(t + 2, t);
     },
     "lpszEnding >= lpszText && lpszText != NULL"},
    {"view index", [] { chConstStringT<char>("ab")[3]; }, "i >= 0 && i <= m_nCount"},
    {"view plus past end", [] { (void)(chConstStringT<char>("ab") + 3); }, "lpszText != NULL && nCount >= 0"},
    {"indexOf nul", [] { chConstStringT<char>("ab").indexOf('\0'); }, "ch != '\\0'"},
    {"indexOf empty", [] { chConstStringT<char>("ab").indexOf(chConstStringT<char>("")); }, "nLen > 0"},
    {"startWith empty", [] { chConstStringT<char>("ab").startWith(chConstStringT<char>()); }, "nLen > 0"},
    {"eight tokens", [] { chStringToken("1", "2", "3", "4", "5", "6", "7", "8", nullptr); },
     "pData - m_arrData < chLENOF(m_arrData)"},
    {"string write index",
     []
     {
         chReferenceStringT<char> s("ab");
         s[2] = 'x';
     },
     "iIndex >= 0 && iIndex < length()"},
    {"string read index",
     []
     {
         const chReferenceStringT<char> s("ab");
         (void)s[3];
     },
     "iIndex >= 0 && iIndex <= length()"},
    {"GetBuffer", [] { chReferenceStringT<char>().GetBuffer(-2); }, "nMinLength >= 0 || nMinLength == -1"},
    {"GetBufferSetLength", [] { chReferenceStringT<char>().GetBufferSetLength(0); }, "nLength > 0"},
    {"Format null", [] { chReferenceStringT<char>().Format(nullText()); }, "lpszFormat != NULL"},
    {"copy count below -1", [] { chReferenceStringT<char>().CopyTextFrom("a", -2); },
     "lpszSrc != NULL && lpszDes != NULL && nCount >= 0"},
    {"RemoveAt", [] { chReferenceStringT<char>("ab").RemoveAt(3, 1); }, "iIndex >= 0 && iIndex <= length()"},
    {"DeleteLetters", [] { chReferenceStringT<char>("ab").DeleteLetters(-1, 1); },
     "iIndex >= 0 && iIndex <= length()"},
    {"TrimRight empty", [] { chReferenceStringT<char>("ab").TrimRight(chConstStringT<char>()); },
     "!strRemove.empty()"},
    {"Replace by nul", [] { chReferenceStringT<char>("ab").Replace('a', '\0'); }, "chNew != '\\0'"},
    {"RepeatFill", [] { chReferenceStringT<char>('x', -1); }, "nRepeat >= 0"},
    {"MidLetters", [] { chReferenceStringT<char>("abc").MidLetters(4, 1); },
     "iFirst >= 0 && iFirst <= length() && nCount >= 0"},
    {"RightLetters", [] { chReferenceStringT<char>("abc").RightLetters(4); },
     "nCount >= 0 && nCount <= length()"},
    {"fixed text full",
     []
     {
         chTextT<char, 512> text;
         std::string strFill(511, 'q');
         text << chConstStringT<char>(strFill.c_str());
         text << chConstStringT<char>("x");
     },
     "m_nLength + nCount < maxLen"},
    {"phrase strncmp", [] { uCTextHelper<char, true>::strncmp(nullText(), "a", 1); },
     "s1 != NULL && s2 != NULL && nCount >= 0"},
    {"16-bit printf",
     []
     {
         unsigned short buf[4] = {0};
         const unsigned short fmt[] = {'%', 'd', 0};
         x_swscanf(buf, fmt);
     },
     "DO NOT SUPPORT UNICODE METH: x_swscanf "},
    {"strtol base", [] { chStrtol<char>("1", nullptr, 36); }, "lpszText != NULL && ibase >= 2 && ibase < 36"},
    {"warning without format", [] { zizOutputWarningString(nullText()); }, "lpszFormat != NULL"},
    {"negative extra size", [] { msgObject().ResetExtraData(-1, nullptr); }, "nExtraSize >= 0"},
};
void PrintTo(const DeathCase& c, std::ostream* os)
{
    *os << c.name;
}
} // namespace

class StringDeathTest : public testing::TestWithParam<DeathCase>
{
};

TEST_P(StringDeathTest, StopsWithReport)
{
    EXPECT_DEATH(GetParam().run(), escapeRegex(GetParam().report));
}

INSTANTIATE_TEST_SUITE_P(Checks, StringDeathTest, testing::ValuesIn(deathCases),
                         [](const testing::TestParamInfo<DeathCase>& info)
                         {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return name;
                         });
