// Aligned BASIC-PER encoder and decoder driven by the generated type tables.
#include "h323/per.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "per_tables.h"

namespace h323::asn {
namespace {

constexpr size_t k64K = 65536;
constexpr size_t k16K = 16384;
constexpr int kMaxDepth = 1000;
// Items of a SEQUENCE OF whose encoding may take no bits (NULL items) are capped so a
// short PDU cannot ask for a huge list.
constexpr size_t kMaxEmptyItems = 4096;

const TypeDesc& T(uint32_t type) { return kTypes[type]; }

int BitsFor(uint64_t rangeMinus1)
{
    return std::bit_width(rangeMinus1);
}

int OctetsFor(uint64_t v)
{
    return v == 0 ? 1 : (std::bit_width(v) + 7) / 8;
}

int SignedOctetsFor(int64_t v) {
  int n = 1;
  while (n < 8) {
    const int64_t lo = -(int64_t{1} << (8 * n - 1));
    const int64_t hi = (int64_t{1} << (8 * n - 1)) - 1;
    if (v >= lo && v <= hi) break;
    ++n;
  }
  return n;
}

// ---- character sets ----

struct Alphabet {
  const char32_t* chars = nullptr;  // sorted; nullptr: the contiguous range [lo, hi]
  uint32_t count = 0;
  char32_t lo = 0, hi = 0;
  int bits = 0;      // aligned bits per character
  bool byIndex = false;
};

const char32_t kNumeric[] = U" 0123456789";
const char32_t kPrintable[] = U" '()+,-./0123456789:=?ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

Alphabet AlphabetOf(const TypeDesc& d) {
  Alphabet a;
  if (d.alphabetLength > 0) {
    a.chars = kAlphabets + d.first;
    a.count = d.alphabetLength;
  } else {
    switch (d.charset) {
      case CharSet::Numeric: a.chars = kNumeric; a.count = 11; break;
      case CharSet::Printable: a.chars = kPrintable; a.count = 74; break;
      case CharSet::Visible: a.lo = 32; a.hi = 126; a.count = 95; break;
      case CharSet::BMP: a.lo = 0; a.hi = 0xffff; a.count = 0x10000; break;
      default: a.lo = 0; a.hi = 127; a.count = 128; break;
    }
  }
  const int unaligned = BitsFor(a.count - 1);
  int b = 0;
  if (unaligned > 0) {
    b = 1;
    while (b < unaligned) b <<= 1;
  }
  a.bits = b;
  const char32_t maxChar = a.chars ? a.chars[a.count - 1] : a.hi;
  a.byIndex = b < 32 && maxChar > ((char32_t{1} << b) - 1);
  return a;
}

bool CharCode(const Alphabet& a, char32_t c, uint32_t& code) {
  if (a.chars) {
    const char32_t* end = a.chars + a.count;
    const char32_t* it = std::lower_bound(a.chars, end, c);
    if (it == end || *it != c) return false;
    code = a.byIndex ? static_cast<uint32_t>(it - a.chars) : c;
    return true;
  }
  if (c < a.lo || c > a.hi) return false;
  code = a.byIndex ? c - a.lo : c;
  return true;
}

bool CodeChar(const Alphabet& a, uint32_t code, char32_t& c) {
  if (a.byIndex) {
    if (code >= a.count) return false;
    c = a.chars ? a.chars[code] : a.lo + code;
    return true;
  }
  c = code;
  if (a.chars) return std::binary_search(a.chars, a.chars + a.count, c);
  return c >= a.lo && c <= a.hi;
}

// ---- UTF-8, as a Value keeps its characters ----

// Code points up to U+7FFFFFFF in the original UTF-8 forms of up to six octets.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
    {
        out.push_back(static_cast<char>(c));
        return;
    }
    if (c > 0x7fffffff)
        c = 0x7fffffff;
    int n = c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4 : c < 0x4000000 ? 5 : 6;
    char tmp[6];
    for (int k = n - 1; k > 0; --k, c >>= 6)
        tmp[k] = static_cast<char>(0x80 | (c & 0x3f));
    tmp[0] = static_cast<char>((0xff00 >> n) | c);
    out.append(tmp, static_cast<size_t>(n));
}

// The code point at s[i], stepping i past it. An octet that starts no form, or a
// form cut short by the end, stands for itself.
char32_t NextUtf8(std::string_view s, size_t& i)
{
    const uint8_t b = static_cast<uint8_t>(s[i]);
    int n = b < 0xc0 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : b < 0xf8 ? 4 : b < 0xfc ? 5 : b < 0xfe ? 6 : 1;
    if (i + n > s.size())
        n = 1;
    char32_t c = n == 1 ? b : b & (0x7f >> n);
    for (int k = 1; k < n; ++k)
        c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3f);
    i += static_cast<size_t>(n);
    return c;
}

// ---- bits ----

class BitWriter {
 public:
  void put(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  void bit(bool b) {
    if (bits_ % 8 == 0) buf_.push_back('\0');
    if (b) buf_.back() = static_cast<char>(buf_.back() | (0x80 >> (bits_ % 8)));
    ++bits_;
  }
  void align() { bits_ = (bits_ + 7) / 8 * 8; }
  void octets(std::string_view s) {
    align();
    buf_.append(s);
    bits_ += s.size() * 8;
  }
  void bitsFrom(std::string_view packed, size_t n) {
    for (size_t i = 0; i < n; ++i) bit((static_cast<uint8_t>(packed[i / 8]) >> (7 - i % 8)) & 1);
  }
  size_t bitCount() const { return bits_; }
  std::string take() { return std::move(buf_); }

 private:
  std::string buf_;
  size_t bits_ = 0;
};

class BitReader {
 public:
     BitReader(const uint8_t* d, size_t n) : d_(d), size_(n), n_(n * 8), loadEnd_(LoadEnd(n)) {}
     // The n octets at d, followed by memory up to d + memory that may be loaded
     // (the bits read stay within n).
     BitReader(const uint8_t* d, size_t n, size_t memory)
         : d_(d), size_(memory), n_(n * 8), loadEnd_(LoadEnd(memory))
     {
     }
     // The n octets at d, which lie inside the memory of outer: loads may reach
     // past them up to the end of outer's memory (the bits read stay within n).
     BitReader(const uint8_t* d, size_t n, const BitReader& outer) : d_(d), size_(n), n_(n * 8)
     {
         const uintptr_t at = reinterpret_cast<uintptr_t>(d), from = reinterpret_cast<uintptr_t>(outer.d_);
         if (at >= from && at - from <= outer.size_ && n <= outer.size_ - (at - from))
             size_ = outer.size_ - (at - from);
         loadEnd_ = LoadEnd(size_);
     }
     // Up to 64 bits, most significant first; up to 56 from one load of eight octets.
     [[gnu::always_inline]] bool get(int n, uint64_t& v)
     {
         // Before the last eight octets of the memory: the eight from the position.
         // (No branch on n == 0: the shift in two steps gives 0 bits.)
         if (static_cast<unsigned>(n) <= 56 && static_cast<size_t>(n) <= n_ - pos_ && pos_ < loadEnd_)
             [[likely]]
         {
             v = ((Load(pos_ >> 3) << (pos_ & 7)) >> 1) >> (63 - n);
             pos_ += static_cast<size_t>(n);
             return true;
         }
         const Got g = getSlow(n);
         v = g.v;
         return g.ok;
     }
     // Near the end of the memory the last eight octets shifted up to the position;
     // memory of fewer than eight octets, and more than 56 bits, an octet at a time.
     // False for more than 64 bits or more than are left.
     // (The result comes back in registers, so that the callers' numbers need no
     // place in memory.)
     struct Got
     {
         uint64_t v;
         bool ok;
     };
     [[gnu::noinline]] Got getSlow(int n)
     {
         if (static_cast<unsigned>(n) > 64 || static_cast<size_t>(n) > n_ - pos_)
             return {0, false};
         if (n <= 56 && size_ >= 8)
         {
             const size_t at = pos_ >> 3;
             const size_t from = at < size_ - 8 ? at : size_ - 8;
             // at - from is 8 only for n == 0 at the very end (any word will do).
             const uint64_t w = Load(from) << (8 * ((at - from) & 7));
             const uint64_t v = ((w << (pos_ & 7)) >> 1) >> (63 - n);
             pos_ += static_cast<size_t>(n);
             return {v, true};
         }
         uint64_t out = 0;
         while (n > 0)
         {
             const int avail = 8 - static_cast<int>(pos_ & 7);
             const int take = n < avail ? n : avail;
             out = (out << take) | ((d_[pos_ >> 3] >> (avail - take)) & ((1u << take) - 1));
             pos_ += static_cast<size_t>(take);
             n -= take;
         }
         return {out, true};
     }
  bool align() {
    const size_t p = (pos_ + 7) / 8 * 8;
    if (p > n_) return false;
    pos_ = p;
    return true;
  }
  bool octets(size_t n, std::string& out) {
    out.clear();
    return appendOctets(n, out);
  }
  bool appendOctets(size_t n, std::string& out) {
    const uint8_t* at = nullptr;
    if (!span(n, at)) return false;
    out.append(reinterpret_cast<const char*>(at), n);
    return true;
  }
  // The next n octets in place (after alignment), skipped over.
  bool span(size_t n, const uint8_t*& at) {
    if (!align() || n > (n_ - pos_) / 8) return false;
    at = d_ + pos_ / 8;
    pos_ += n * 8;
    return true;
  }
  // n octets from the position, aligned or not, appended to out.
  bool appendUnaligned(size_t n, std::string& out)
  {
      if ((pos_ & 7) == 0)
      {
          if (n > (n_ - pos_) / 8)
              return false;
          out.append(reinterpret_cast<const char*>(d_ + pos_ / 8), n);
          pos_ += n * 8;
          return true;
      }
      for (size_t i = 0; i < n; ++i)
      {
          uint64_t b = 0;
          if (!get(8, b))
              return false;
          out.push_back(static_cast<char>(b));
      }
      return true;
  }
  // n bits appended to a packed string that ends on an octet boundary.
  bool appendBits(size_t n, std::string& packed)
  {
      if (n > n_ - pos_)
          return false;
      appendUnaligned(n / 8, packed);
      if (const int rest = static_cast<int>(n % 8))
      {
          uint64_t b = 0;
          get(rest, b);
          packed.push_back(static_cast<char>(b << (8 - rest)));
      }
      return true;
  }
  bool skip(size_t n)
  {
      if (n > n_ - pos_)
          return false;
      pos_ += n;
      return true;
  }
  // Steps back over the last n bits read.
  void back(size_t n) { pos_ -= n; }
  size_t left() const { return n_ - pos_; }
  size_t pos() const { return pos_; }

 private:
  const uint8_t* d_;
  // The eight octets at octet `at`, most significant first.
  uint64_t Load(size_t at) const
  {
      uint64_t w = 0;
      std::memcpy(&w, d_ + at, 8);
      if constexpr (std::endian::native == std::endian::little)
          w = __builtin_bswap64(w);
      return w;
  }
  // Positions below it have eight octets of memory from their octet on.
  static size_t LoadEnd(size_t size) { return size >= 8 ? (size - 7) * 8 : 0; }

  size_t size_;
  size_t n_;
  size_t loadEnd_ = 0;
  size_t pos_ = 0;
};

// ---- decoding plans ----

// How a type is decoded, resolved once from its descriptor so that the decoder's hot
// path reads one small entry per node: which form the type takes, the width of its
// constrained number, how many presence bits its preamble has.
enum class Op : uint8_t
{
    Other, // decoded from the descriptor
    Null,
    Boolean,
    IntBits,         // a constrained whole number of up to 254 above lb, in `bits` bits
    IntOctet,        // 256 values: one aligned octet
    IntTwo,          // up to 64K values: two aligned octets
    Enumerated,      // root index in `bits` bits, behind an extension bit when ext
    Choice,          // root index in `bits` bits, behind an extension bit when ext
    Sequence,        // an extension bit when ext and `optional` presence bits before the roots
    SequenceOf,      // items of type `first`, each at least `bits` bits long
    SizedSequenceOf, // the same with a count of lb to lb + count (below 64K), behind an extension bit when
                     // ext
};

struct Plan
{
    Op op = Op::Other;
    uint8_t bits = 0;
    bool ext = false;
    uint32_t first = 0;    // fields (SEQUENCE, CHOICE); item type (SEQUENCE OF)
    uint32_t count = 0;    // root fields or alternatives or enumeration items; range - 1 of an integer
    uint32_t extCount = 0; // extension additions
    union
    {
        int64_t lb = 0;    // integer lower bound, or the least count of a SEQUENCE OF
        uint32_t optional; // SEQUENCE: OPTIONAL and DEFAULT root fields
    };
};

size_t MinItemBits(uint32_t type);

Plan PlanOf(const TypeDesc& d)
{
    Plan p;
    p.ext = (d.flags & kExtensible) != 0;
    p.first = d.first;
    p.count = d.rootCount;
    p.extCount = d.extCount;
    switch (d.kind)
    {
    case Kind::Null:
        p.op = Op::Null;
        break;
    case Kind::Boolean:
        p.op = Op::Boolean;
        break;
    case Kind::Integer:
    {
        if (!(d.flags & kHasLb) || !(d.flags & kHasUb) || d.ub < d.lb)
            break;
        const uint64_t rangeMinus1 = static_cast<uint64_t>(d.ub) - static_cast<uint64_t>(d.lb);
        p.lb = d.lb;
        p.count = static_cast<uint32_t>(rangeMinus1);
        p.bits = static_cast<uint8_t>(BitsFor(rangeMinus1));
        // (Extensible ones, rare in the modules, are decoded from the descriptor.)
        if (p.ext)
            break;
        if (rangeMinus1 < 255)
            p.op = Op::IntBits;
        else if (rangeMinus1 == 255)
            p.op = Op::IntOctet;
        else if (rangeMinus1 < k64K)
            p.op = Op::IntTwo;
        break;
    }
    case Kind::Enumerated:
        // An index of fewer than 255 values; a wider one is decoded from the descriptor.
        if (d.rootCount > 0 && d.rootCount <= 255)
        {
            p.op = Op::Enumerated;
            p.bits = static_cast<uint8_t>(BitsFor(d.rootCount - 1));
        }
        break;
    case Kind::Choice:
        if (d.rootCount > 0 && d.rootCount <= 255)
        {
            p.op = Op::Choice;
            p.bits = static_cast<uint8_t>(BitsFor(d.rootCount - 1));
        }
        break;
    case Kind::Sequence:
    {
        p.op = Op::Sequence;
        p.optional = 0;
        for (uint32_t i = 0; i < d.rootCount; ++i)
            p.optional += kFields[d.first + i].optional;
        break;
    }
    case Kind::SequenceOf:
        p.op = Op::SequenceOf;
        p.first = d.element;
        p.bits = static_cast<uint8_t>(MinItemBits(d.element));
        if ((d.flags & kHasUb) && static_cast<uint64_t>(d.ub) < k64K)
        {
            p.lb = (d.flags & kHasLb) ? d.lb : 0;
            if (p.lb >= 0 && d.ub >= p.lb)
            {
                p.op = Op::SizedSequenceOf;
                p.count = static_cast<uint32_t>(d.ub - p.lb);
            }
        }
        break;
    default:
        break;
    }
    return p;
}

// Made on the first decode, for every type of the tables.
const Plan* Plans()
{
    static const std::unique_ptr<Plan[]> plans = [] {
        auto p = std::make_unique<Plan[]>(kTypeTableSize);
        for (uint32_t t = 0; t < kTypeTableSize; ++t)
            p[t] = PlanOf(kTypes[t]);
        return p;
    }();
    return plans.get();
}

// A lower bound of the bits an item of the type takes (0 when it may take none).
size_t MinItemBits(uint32_t type)
{
    const TypeDesc& d = T(type);
    switch (d.kind)
    {
    case Kind::Boolean:
        return 1;
    case Kind::Integer:
        return ((d.flags & kHasLb) && (d.flags & kHasUb) && d.lb == d.ub && !(d.flags & kExtensible)) ? 0 : 1;
    case Kind::Null:
        return 0;
    case Kind::Sequence:
    case Kind::Choice:
    case Kind::Enumerated:
        return (d.flags & kExtensible) ? 1 : 0;
    default:
        return 0;
    }
}

}  // namespace

// ---- item blocks ----

// The arrays of fields, alternatives and items of Values. Blocks come back to a small
// cache of the freeing thread (at most 128 KiB of blocks of up to 4 KiB), since
// decoding and dropping PDUs takes and frees blocks of the same few sizes over and over.
namespace
{

constexpr size_t kBlockUnit = 64;
constexpr size_t kBlockClasses = 64; // blocks of up to 4 KiB
constexpr size_t kCacheBytes = 128 * 1024;

// Per thread, trivially destructible so that it stays usable while the thread's
// other objects are destroyed; Drain gives the blocks back at the thread's end.
struct BlockCache
{
    void* head[kBlockClasses + 1];
    size_t room; // bytes the cache may still take; 0 until the thread's Drain is made
    bool started;
    bool draining;
};
thread_local BlockCache tCache;

struct Drain
{
    ~Drain()
    {
        tCache.draining = true;
        tCache.room = 0;
        for (size_t c = 1; c <= kBlockClasses; ++c)
            while (void* b = tCache.head[c])
            {
                tCache.head[c] = *static_cast<void**>(b);
                ::operator delete(b); // unsized: clang has the sized form only with -fsized-deallocation
            }
    }
};
thread_local Drain tDrain;

// The first block a thread keeps makes its Drain; after the Drain has run, and over
// the budget, blocks go back to the heap.
[[gnu::noinline]] void GiveItemBlockSlow(void* block, size_t c) noexcept
{
    BlockCache& k = tCache;
    if (!k.started && !k.draining)
    {
        k.started = true;
        k.room = kCacheBytes;
        (void)&tDrain; // makes the thread's Drain, to run at its end
    }
    if (c > kBlockClasses || k.room < c * kBlockUnit)
    {
        ::operator delete(block);
        return;
    }
    *static_cast<void**>(block) = k.head[c];
    k.head[c] = block;
    k.room -= c * kBlockUnit;
}

[[gnu::always_inline]] inline void* TakeItemBlock(size_t bytes)
{
    const size_t c = (bytes + kBlockUnit - 1) / kBlockUnit;
    BlockCache& k = tCache;
    if (c <= kBlockClasses)
        if (void* b = k.head[c])
        {
            k.head[c] = *static_cast<void**>(b);
            k.room += c * kBlockUnit;
            return b;
        }
    return ::operator new(c* kBlockUnit);
}

[[gnu::always_inline]] inline void GiveItemBlock(void* block, size_t bytes) noexcept
{
    const size_t c = (bytes + kBlockUnit - 1) / kBlockUnit;
    BlockCache& k = tCache;
    if (c <= kBlockClasses && k.room >= c * kBlockUnit) [[likely]]
    {
        *static_cast<void**>(block) = k.head[c];
        k.head[c] = block;
        k.room -= c * kBlockUnit;
        return;
    }
    GiveItemBlockSlow(block, c);
}

} // namespace

// ---- codec ----

class Codec {
 public:
  std::string error;

  // -- shared number forms --
  static void EncConstrained(BitWriter& w, uint64_t v, uint64_t rangeMinus1) {
    if (rangeMinus1 == 0) return;
    if (rangeMinus1 < 255) {
      w.put(v, BitsFor(rangeMinus1));
    } else if (rangeMinus1 == 255) {
      w.align();
      w.put(v, 8);
    } else if (rangeMinus1 < k64K) {
      w.align();
      w.put(v, 16);
    } else {
      const int n = OctetsFor(v);
      EncConstrained(w, n - 1, OctetsFor(rangeMinus1) - 1);
      w.align();
      w.put(v, 8 * n);
    }
  }
  [[gnu::always_inline]] bool DecConstrained(BitReader& r, uint64_t& v, uint64_t rangeMinus1)
  {
      v = 0;
      if (rangeMinus1 == 0)
          return true;
      if (rangeMinus1 < 255)
          return Need(r.get(BitsFor(rangeMinus1), v)) && Check(v <= rangeMinus1, "value out of range");
      if (rangeMinus1 == 255)
          return Need(r.align() && r.get(8, v));
      if (rangeMinus1 < k64K)
          return Need(r.align() && r.get(16, v)) && Check(v <= rangeMinus1, "value out of range");
      const BitReader::Got g = DecConstrainedWide(r, rangeMinus1);
      v = g.v;
      return g.ok;
  }
  // More than 64K values: a length in octets, then the octets.
  [[gnu::noinline]] BitReader::Got DecConstrainedWide(BitReader& r, uint64_t rangeMinus1)
  {
      uint64_t n = 0, v = 0;
      if (!DecConstrained(r, n, OctetsFor(rangeMinus1) - 1))
          return {0, false};
      const bool ok = Need(r.align() && r.get(8 * static_cast<int>(n + 1), v)) &&
                      Check(v <= rangeMinus1, "value out of range");
      return {v, ok};
  }

  // An unconstrained length of a complete (unfragmented) item: < 16K.
  static void EncSmallUnconstrainedLength(BitWriter& w, size_t n) {
    w.align();
    if (n < 128) w.put(n, 8);
    else w.put(0x8000 | n, 16);
  }
  // One step of a length determinant: the count of this fragment, and whether more follow.
  [[gnu::always_inline]] bool DecLengthStep(BitReader& r, size_t& n, bool& more)
  {
      uint64_t b = 0;
      more = false;
      if (!Need(r.align() && r.get(8, b)))
          return false;
      if ((b & 0x80) == 0)
      {
          n = b;
          return true;
      }
      return DecLongLength(r, b, n, more);
  }
  // The rest of a length whose first octet is b (128 or more).
  [[gnu::noinline]] bool DecLongLength(BitReader& r, uint64_t b, size_t& n, bool& more)
  {
      if ((b & 0x40) == 0)
      {
          uint64_t lo = 0;
          if (!Need(r.get(8, lo)))
              return false;
          n = ((b & 0x3f) << 8) | lo;
          return true;
      }
      const uint64_t m = b & 0x3f;
      if (m < 1 || m > 4)
          return Fail("bad fragment size");
      n = m * k16K;
      more = true;
      return true;
  }

  static void EncNormallySmall(BitWriter& w, uint64_t n) {
    if (n <= 63) {
      w.put(0, 1);
      w.put(n, 6);
    } else {
      w.put(1, 1);
      const int o = OctetsFor(n);
      EncSmallUnconstrainedLength(w, o);
      w.put(n, 8 * o);
    }
  }
  bool DecNormallySmall(BitReader& r, uint64_t& n) {
    uint64_t b = 0;
    if (!Need(r.get(1, b))) return false;
    if (b == 0) return Need(r.get(6, n));
    size_t len = 0;
    bool more = false;
    if (!DecLengthStep(r, len, more)) return false;
    if (more || len < 1 || len > 8) return Fail("bad normally small number");
    return Need(r.get(8 * static_cast<int>(len), n));
  }

  // Length of a SEQUENCE OF, string or bit string under its SIZE constraint, for
  // counts whose encoding is not fragmented (the caller fragments long ones).
  // Returns false when the count is outside the root and the type is not extensible.
  struct SizeForm {
    bool constrained = false;  // a constrained-whole-number length (ub < 64K)
    bool fixed = false;        // lb == ub: no length
    uint64_t lb = 0, ub = 0;
  };
  static SizeForm SizeOf(const TypeDesc& d, bool inRoot) {
    SizeForm f;
    if (!inRoot) return f;
    f.lb = (d.flags & kHasLb) ? static_cast<uint64_t>(d.lb) : 0;
    if ((d.flags & kHasUb) && static_cast<uint64_t>(d.ub) < k64K) {
      f.ub = static_cast<uint64_t>(d.ub);
      f.constrained = true;
      f.fixed = f.lb == f.ub;
    }
    return f;
  }
  static bool InSizeRoot(const TypeDesc& d, size_t n) {
    if ((d.flags & kHasLb) && n < static_cast<uint64_t>(d.lb)) return false;
    if ((d.flags & kHasUb) && n > static_cast<uint64_t>(d.ub)) return false;
    return true;
  }

  // Writes the size preamble (extension bit and length) for n items, calling item(i)
  // for each; handles fragmentation of unconstrained lengths. unalignedUpTo: after a
  // constrained length the items begin on an octet boundary, except for a fixed size
  // of at most this many items (kNeverAlign: never).
  static constexpr int64_t kNeverAlign = std::numeric_limits<int64_t>::max();
  // (The padding is written even before an empty string, as Erlang's encoder does.)
  static bool AlignItems(const SizeForm& f, int64_t unalignedUpTo, size_t n) {
    (void)n;
    if (unalignedUpTo == kNeverAlign) return false;
    if (f.fixed && f.ub == 0) return false;
    return !(f.fixed && static_cast<int64_t>(f.ub) <= unalignedUpTo);
  }
  template <typename F>
  bool EncCounted(BitWriter& w, const TypeDesc& d, size_t n, int64_t unalignedUpTo, F&& item) {
    const bool inRoot = InSizeRoot(d, n);
    if (d.flags & kExtensible) w.put(inRoot ? 0 : 1, 1);
    else if (!inRoot) return Fail(std::string("size ") + std::to_string(n) + " outside the constraint of " + d.name);
    const SizeForm f = SizeOf(d, inRoot);
    if (f.constrained) {
      if (!f.fixed) EncConstrained(w, n - f.lb, f.ub - f.lb);
      if (AlignItems(f, unalignedUpTo, n)) w.align();
      for (size_t i = 0; i < n; ++i)
        if (!item(i)) return false;
      return true;
    }
    size_t done = 0;
    for (;;) {
      const size_t rest = n - done;
      if (rest >= k16K) {
        const size_t m = std::min<size_t>(4, rest / k16K);
        w.align();
        w.put(0xc0 | m, 8);
        for (size_t i = 0; i < m * k16K; ++i)
          if (!item(done + i)) return false;
        done += m * k16K;
        continue;
      }
      EncSmallUnconstrainedLength(w, rest);
      for (size_t i = 0; i < rest; ++i)
        if (!item(done + i)) return false;
      return true;
    }
  }

  // Reads a size preamble and the items; chunk(first, n) reads the n items from item
  // first on (all of them, or one fragment). minBitsPerItem bounds the count by what
  // is left of the PDU.
  template <typename F>
  bool DecCounted(BitReader& r, const TypeDesc& d, int64_t unalignedUpTo, size_t minBitsPerItem, F&& chunk)
  {
      bool inRoot = true;
      if (d.flags & kExtensible)
      {
          uint64_t b = 0;
          if (!Need(r.get(1, b)))
              return false;
          inRoot = b == 0;
      }
      const SizeForm f = SizeOf(d, inRoot);
      size_t total = 0;
      // At most what is left of the PDU can hold (kMaxEmptyItems when items may take
      // no bits), and in all at most the larger of the two. Counts stay below 2^32
      // and bits per item below 64: the products do not wrap.
      auto plausible = [&](size_t n) {
          const size_t left = r.left();
          const bool fits = minBitsPerItem ? n * minBitsPerItem <= left : n <= kMaxEmptyItems;
          const bool fitsInAll =
              total + n <= kMaxEmptyItems || (minBitsPerItem && (total + n) * minBitsPerItem <= left);
          return Check(fits && fitsInAll, "count larger than the PDU");
      };
      if (f.constrained)
      {
          uint64_t n = f.lb;
          if (!f.fixed)
          {
              if (!DecConstrained(r, n, f.ub - f.lb))
                  return false;
              n += f.lb;
          }
          if (AlignItems(f, unalignedUpTo, n) && !Need(r.align()))
              return false;
          if (!plausible(n))
              return false;
          return n == 0 || chunk(size_t{0}, static_cast<size_t>(n));
      }
      for (;;)
      {
          size_t n = 0;
          bool more = false;
          if (!DecLengthStep(r, n, more) || !plausible(n))
              return false;
          if (n > 0 && !chunk(total, n))
              return false;
          total += n;
          if (!more)
              break;
      }
      if (inRoot && !InSizeRoot(d, total))
          return Fail(std::string("size outside the constraint of ") + d.name);
      return true;
  }

  // -- values --

  bool Enc(BitWriter& w, const Value& v, uint32_t type, int depth) {
    if (depth > kMaxDepth) return Fail("nesting too deep");
    if (v.type_ != type) return Fail(std::string("value of the wrong type for ") + T(type).name);
    const TypeDesc& d = T(type);
    switch (d.kind) {
      case Kind::Null: return true;
      case Kind::Boolean: w.put(v.int_ ? 1 : 0, 1); return true;
      case Kind::Integer: return EncInteger(w, d, v.int_);
      case Kind::Enumerated: {
        const uint64_t i = static_cast<uint64_t>(v.int_);
        if (i >= d.rootCount + d.extCount) return Fail(std::string("bad enumeration of ") + d.name);
        if (d.flags & kExtensible) w.put(i < d.rootCount ? 0 : 1, 1);
        if (i < d.rootCount) EncConstrained(w, i, d.rootCount - 1);
        else EncNormallySmall(w, i - d.rootCount);
        return true;
      }
      case Kind::OctetString:
        if (d.charset == CharSet::General) {
            return EncCounted(w, d, v.cbytes().size(), 0, [&](size_t i) {
                w.put(static_cast<uint8_t>(v.cbytes()[i]), 8);
                return true;
            });
        }
        return EncCounted(w, d, v.cbytes().size(), 2, [&](size_t i) {
            w.put(static_cast<uint8_t>(v.cbytes()[i]), 8);
            return true;
        });
      case Kind::BitString:
          if (v.cbytes().size() * 8 < v.bitLength())
              return Fail("bit string shorter than its length");
          return EncCounted(w, d, v.bitLength(), 16, [&](size_t i) {
              w.put((static_cast<uint8_t>(v.cbytes()[i / 8]) >> (7 - i % 8)) & 1, 1);
              return true;
          });
      case Kind::ObjectId:
          if (v.rawArcs_ || v.cbytes().empty())
              return Fail(std::string("malformed object identifier in ") + d.name);
          return EncOpenOctets(w, v.cbytes());
      case Kind::CharString:
          return EncChars(w, d, v.cbytes());
      case Kind::OpenType:
          return EncOpenOctets(w, v.cbytes());
      case Kind::SequenceOf: {
          const size_t n = v.citems().size();
          return EncCounted(w, d, n, kNeverAlign,
                            [&](size_t i) { return Enc(w, v.citems()[i], d.element, depth + 1); });
      }
      case Kind::Sequence: return EncSequence(w, d, v, depth);
      case Kind::Choice: return EncChoice(w, d, v, depth);
    }
    return Fail("unknown kind");
  }

  bool EncInteger(BitWriter& w, const TypeDesc& d, int64_t v) {
    const bool hasLb = d.flags & kHasLb, hasUb = d.flags & kHasUb;
    const bool inRoot = (!hasLb || v >= d.lb) && (!hasUb || v <= d.ub);
    if (d.flags & kExtensible) w.put(inRoot ? 0 : 1, 1);
    else if (!inRoot) return Fail(std::string("integer ") + std::to_string(v) + " outside the range of " + d.name);
    if (inRoot && hasLb && hasUb) {
      EncConstrained(w, static_cast<uint64_t>(v) - static_cast<uint64_t>(d.lb),
                     static_cast<uint64_t>(d.ub) - static_cast<uint64_t>(d.lb));
      return true;
    }
    if (inRoot && hasLb) {
      const uint64_t u = static_cast<uint64_t>(v) - static_cast<uint64_t>(d.lb);
      const int n = OctetsFor(u);
      EncSmallUnconstrainedLength(w, n);
      w.put(u, 8 * n);
      return true;
    }
    const int n = SignedOctetsFor(v);
    EncSmallUnconstrainedLength(w, n);
    w.put(static_cast<uint64_t>(v), 8 * n);
    return true;
  }

  bool EncOpenOctets(BitWriter& w, std::string_view s) {
    if (s.size() >= k16K) {
      // Fragmented, as a plain unconstrained octet string.
      static const TypeDesc kAny{"open", Kind::OctetString, 0, 0, 0, 0, 0, 0, kNoType, CharSet::None, 0};
      return EncCounted(w, kAny, s.size(), 0, [&](size_t i) {
        w.put(static_cast<uint8_t>(s[i]), 8);
        return true;
      });
    }
    EncSmallUnconstrainedLength(w, s.size());
    w.octets(s);
    return true;
  }

  // The characters of a fixed-size string of at most 16 bits, and of a variable-size
  // one of less than 16 bits at its longest, are not octet-aligned.
  static bool AlignChars(const TypeDesc& d, const Alphabet& a, bool inRoot) {
    if (!inRoot || !(d.flags & kHasUb)) return true;
    const uint64_t maxBits = static_cast<uint64_t>(d.ub) * a.bits;
    const bool fixed = (d.flags & kHasLb) && d.lb == d.ub;
    return fixed ? maxBits > 16 : maxBits >= 16;
  }

  // The characters of utf8 (as a Value keeps them).
  bool EncChars(BitWriter& w, const TypeDesc& d, const std::string& utf8)
  {
      const Alphabet a = AlphabetOf(d);
      size_t n = 0;
      for (size_t at = 0; at < utf8.size(); ++n)
      {
          uint32_t code = 0;
          if (!CharCode(a, NextUtf8(utf8, at), code))
              return Fail(std::string("character not permitted in ") + d.name);
      }
      const bool inRoot = InSizeRoot(d, n);
      const bool alignChars = AlignChars(d, a, inRoot);
      size_t at = 0; // the items are written in order
      auto put = [&](size_t) {
          uint32_t code = 0;
          CharCode(a, NextUtf8(utf8, at), code);
          w.put(code, a.bits);
          return true;
      };
      if (alignChars)
          return EncCounted(w, d, n, 0, put);
      // Items never aligned: write the preamble ourselves.
      if (d.flags & kExtensible)
          w.put(inRoot ? 0 : 1, 1);
      else if (!inRoot)
          return Fail(std::string("size outside the constraint of ") + d.name);
      const SizeForm f = SizeOf(d, inRoot);
      if (!f.fixed)
          EncConstrained(w, n - f.lb, f.ub - f.lb);
      for (size_t i = 0; i < n; ++i)
          put(i);
      return true;
  }

  bool EncSequence(BitWriter& w, const TypeDesc& d, const Value& v, int depth) {
      if (v.citems().size() != d.rootCount + d.extCount)
          return Fail(std::string("malformed value of ") + d.name);
      static const Value::Unknown kNone;
      const Value::Unknown& unknown = v.citems().unknown_ ? *v.citems().unknown_ : kNone;
      bool anyExt = !unknown.empty();
      for (uint32_t i = 0; i < d.extCount; ++i)
          anyExt = anyExt || v.citems()[d.rootCount + i].valid();
      if (d.flags & kExtensible)
          w.put(anyExt ? 1 : 0, 1);
      for (uint32_t i = 0; i < d.rootCount; ++i)
      {
          const FieldDesc& f = kFields[d.first + i];
          if (f.optional)
              w.put(v.citems()[i].valid() ? 1 : 0, 1);
          else if (!v.citems()[i].valid())
              return Fail(std::string("mandatory field missing: ") + d.name + "." + f.name);
      }
    for (uint32_t i = 0; i < d.rootCount; ++i)
        if (v.citems()[i].valid() && !Enc(w, v.citems()[i], kFields[d.first + i].type, depth + 1))
            return false;
    if (!anyExt) return true;
    // Bitmap over every addition we know and any unknown one kept from a peer.
    uint32_t count = d.extCount;
    for (const auto& u : unknown)
        count = std::max(count, u.first + 1);
    EncNormallySmall(w, count - 1);
    auto unknownAt = [&](uint32_t i) -> const std::string* {
        for (const auto& u : unknown)
            if (u.first == i)
                return &u.second;
        return nullptr;
    };
    for (uint32_t i = 0; i < count; ++i)
        w.put((i < d.extCount && v.citems()[d.rootCount + i].valid()) || unknownAt(i) ? 1 : 0, 1);
    for (uint32_t i = 0; i < count; ++i) {
        if (i < d.extCount && v.citems()[d.rootCount + i].valid())
        {
            const FieldDesc& f = kFields[d.first + d.rootCount + i];
            std::string inner;
            if (!EncComplete(v.citems()[d.rootCount + i], f.type, inner, depth + 1))
                return false;
            if (!EncOpenOctets(w, inner))
                return false;
        }
        else if (const std::string* raw = unknownAt(i))
        {
            if (!EncOpenOctets(w, *raw))
                return false;
        }
    }
    return true;
  }

  bool EncChoice(BitWriter& w, const TypeDesc& d, const Value& v, int depth) {
      if (v.int_ < 0 || v.citems().size() != 1)
          return Fail(std::string("no alternative chosen in ") + d.name);
      const uint64_t i = static_cast<uint64_t>(v.int_);
      const bool inRoot = i < d.rootCount;
      if (d.flags & kExtensible)
          w.put(inRoot ? 0 : 1, 1);
      if (inRoot)
      {
          EncConstrained(w, i, d.rootCount - 1);
          return Enc(w, v.citems()[0], kFields[d.first + i].type, depth + 1);
      }
    if (!(d.flags & kExtensible)) return Fail(std::string("bad alternative of ") + d.name);
    EncNormallySmall(w, i - d.rootCount);
    if (i < d.rootCount + d.extCount) {
      std::string inner;
      if (!EncComplete(v.citems()[0], kFields[d.first + i].type, inner, depth + 1))
          return false;
      return EncOpenOctets(w, inner);
    }
    return EncOpenOctets(w, v.citems()[0].cbytes()); // an alternative we do not know, kept as received
  }

  bool EncComplete(const Value& v, uint32_t type, std::string& out, int depth) {
    BitWriter w;
    if (!Enc(w, v, type, depth)) return false;
    out = w.take();
    if (out.empty()) out.assign(1, '\0');
    return true;
  }

  static bool OidBody(const std::vector<uint64_t>& arcs, std::string& out) {
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) return false;
    auto put = [&](uint64_t x) {
      char tmp[10];
      int n = 0;
      do {
        tmp[n++] = static_cast<char>(x & 0x7f);
        x >>= 7;
      } while (x);
      while (n > 1) out.push_back(static_cast<char>(tmp[--n] | 0x80));
      out.push_back(tmp[0]);
    };
    put(arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
    return true;
  }

  // -- decoding --

  // The decoding plans of the types (Plans()).
  const Plan* plans_ = nullptr;

  // n absent values in v, a fresh value (as makeItems, inline in the decoder's loops).
  [[gnu::always_inline]] static Value::Items& FreshItems(Value& v, size_t n)
  {
      Value::Items& a = *new (&v.items_) Value::Items();
      v.holds_ = Value::Holds::Items;
      if (n > 0) [[likely]]
      {
          // (Filled through a local, which no store below can change.)
          Value* const data = static_cast<Value*>(TakeItemBlock(n * sizeof(Value)));
          for (Value *p = data, *end = data + n; p != end; ++p)
              MakeAbsent(p);
          a.data_ = data;
          a.size_ = a.cap_ = static_cast<uint32_t>(n);
      }
      return a;
  }
  // An absent value at p (as new (p) Value()) in one 16-octet store: its head, type,
  // what it holds and its number, is all an absent value has.
  [[gnu::always_inline]] static void MakeAbsent(Value* p)
  {
      struct Head
      {
          uint32_t type;
          Value::Holds holds;
          bool rawArcs;
          int64_t number;
      };
      static_assert(offsetof(Value, type_) == offsetof(Head, type) &&
                    offsetof(Value, holds_) == offsetof(Head, holds) &&
                    offsetof(Value, rawArcs_) == offsetof(Head, rawArcs) &&
                    offsetof(Value, int_) == offsetof(Head, number));
      static constexpr Head kAbsent{kNoType, Value::Holds::Nothing, false, 0};
      std::memcpy(static_cast<void*>(p), &kAbsent, sizeof kAbsent);
  }

  bool Dec(BitReader& r, Value& v, uint32_t type, int depth) { return DecField(r, v, type, depth); }

  // A value of the type into v, a fresh value: Decode empties the caller's, and the
  // fields, items and alternatives below are made new for each decode. The common
  // leaves are decoded here, in the loop of the value that holds them; the rest by a call.
  [[gnu::always_inline]] bool DecField(BitReader& r, Value& v, uint32_t type, int depth)
  {
      return DecField(plans_, r, v, type, depth);
  }
  // The same with the plans in a local of the caller's loop.
  [[gnu::always_inline]] bool DecField(const Plan* plans, BitReader& r, Value& v, uint32_t type, int depth)
  {
      const Plan& p = plans[type];
      if (depth > kMaxDepth) [[unlikely]]
          return Fail(std::string("nesting too deep at ") + T(type).name);
      v.type_ = type;
      uint64_t u = 0;
      switch (p.op)
      {
      case Op::Null:
          return true;
      case Op::Boolean:
          if (!Need(r.get(1, u)))
              return false;
          v.int_ = static_cast<int64_t>(u);
          return true;
      case Op::IntBits:
          if (!Need(r.get(p.bits, u)) || !Check(u <= p.count, "value out of range"))
              return false;
          v.int_ = static_cast<int64_t>(static_cast<uint64_t>(p.lb) + u);
          return true;
      case Op::IntOctet:
          if (!Need(r.align() && r.get(8, u)))
              return false;
          v.int_ = static_cast<int64_t>(static_cast<uint64_t>(p.lb) + u);
          return true;
      case Op::IntTwo:
          if (!Need(r.align() && r.get(16, u)) || !Check(u <= p.count, "value out of range"))
              return false;
          v.int_ = static_cast<int64_t>(static_cast<uint64_t>(p.lb) + u);
          return true;
      case Op::Enumerated:
      {
          // The extension bit and a root index in one read; an addition's index has
          // a form of its own.
          const int n = p.bits + (p.ext ? 1 : 0);
          if (!Need(r.get(n, u)))
              return false;
          if (p.ext && (u >> p.bits))
          {
              r.back(static_cast<size_t>(n));
              return DecOther(r, v, T(type));
          }
          if (!Check(u < p.count, "bad enumeration"))
              return false;
          v.int_ = static_cast<int64_t>(u);
          return true;
      }
      case Op::Choice:
          return DecChoice(r, p, v, depth);
      case Op::Sequence:
          return DecSequence(r, p, v, depth);
      case Op::SequenceOf:
      case Op::SizedSequenceOf:
          return DecItems(r, p, T(type), v, depth);
      default:
          return DecOther(r, v, T(type));
      }
  }

  // The leaves that have no plan of their own, and those outside their extension root.
  [[gnu::noinline]] bool DecOther(BitReader& r, Value& v, const TypeDesc& d)
  {
      switch (d.kind)
      {
      case Kind::Null:
          return true;
      case Kind::Boolean:
      {
          uint64_t b = 0;
          if (!Need(r.get(1, b)))
              return false;
          v.int_ = static_cast<int64_t>(b);
          return true;
      }
      case Kind::Integer: return DecInteger(r, d, v.int_);
      case Kind::Enumerated: {
        uint64_t ext = 0, i = 0;
        if ((d.flags & kExtensible) && !Need(r.get(1, ext))) return false;
        if (ext == 0) {
          if (!DecConstrained(r, i, d.rootCount - 1)) return false;
          if (i >= d.rootCount) return Fail("bad enumeration");
        } else {
          if (!DecNormallySmall(r, i)) return false;
          i += d.rootCount;
          if (i >= d.rootCount + d.extCount) return Fail("unknown enumeration");
        }
        v.int_ = static_cast<int64_t>(i);
        return true;
      }
      case Kind::OctetString: {
          return DecCounted(r, d, d.charset == CharSet::General ? 0 : 2, 8, [&](size_t, size_t n) {
              if (!Need(r.appendUnaligned(n, v.bytes())))
                  return false;
              v.int_ += static_cast<int64_t>(8 * n);
              return true;
          });
      }
      case Kind::BitString:
          // Fragments hold multiples of 16K bits: each chunk starts on an octet of bytes_.
          return DecCounted(r, d, 16, 1, [&](size_t, size_t n) {
              if (!Need(r.appendBits(n, v.bytes())))
                  return false;
              v.int_ += static_cast<int64_t>(n);
              return true;
          });
      case Kind::ObjectId: {
          const uint8_t* at = nullptr;
          size_t size = 0;
          std::string scratch;
          if (!DecOpenSpan(r, at, size, scratch))
              return false;
          if (!Check(ValidOidBody(at, size), "malformed object identifier"))
              return false;
          new (&v.bytes_) std::string(reinterpret_cast<const char*>(at), size); // v is fresh
          v.holds_ = Value::Holds::Bytes;
          return true;
      }
      case Kind::CharString:
          return DecChars(r, d, v.bytes());
      case Kind::OpenType:
          if (!DecOpenOctets(r, v.bytes()))
              return false;
          v.int_ = static_cast<int64_t>(v.bytes().size() * 8);
          return true;
      default:
          break;
      }
      return Fail("unknown kind");
  }

  bool DecItems(BitReader& r, const Plan& p, const TypeDesc& d, Value& v, int depth)
  {
      if (p.op == Op::SizedSequenceOf)
      {
          // A count in the root: a constrained number and the items, checked as
          // DecCounted checks them; outside the root, DecCounted reads it.
          uint64_t ext = 0;
          if (p.ext && !Need(r.get(1, ext)))
              return false;
          if (!ext)
          {
              uint64_t n = 0;
              if (!DecConstrained(r, n, p.count))
                  return false;
              n += static_cast<uint64_t>(p.lb);
              if (!Check(p.bits ? n * p.bits <= r.left() : n <= kMaxEmptyItems, "count larger than the PDU"))
                  return false;
              return n == 0 || DecItemRun(r, p, v, 0, static_cast<size_t>(n), depth);
          }
          r.back(1);
      }
      return DecCounted(r, d, kNeverAlign, p.bits,
                        [&](size_t first, size_t n) { return DecItemRun(r, p, v, first, n, depth); });
  }

  // n items from item first on.
  bool DecItemRun(BitReader& r, const Plan& p, Value& v, size_t first, size_t n, int depth)
  {
      // Room for the items announced, up to a bound: a count the PDU cannot back
      // must not make a large array before its first item fails.
      // A first run of up to 256 (nearly every list) is made at its size at once.
      if (first == 0 && n <= 256)
      {
          const Plan* const plans = plans_;
          const uint32_t type = p.first;
          Value* const items = FreshItems(v, n).data_;
          for (size_t i = 0; i < n; ++i)
              if (!DecField(plans, r, items[i], type, depth + 1))
                  return false;
          return true;
      }
      const size_t want = first + std::min<size_t>(n, 256);
      for (size_t i = 0; i < n; ++i)
          if (!DecField(r, v.appendItem(want), p.first, depth + 1))
              return false;
      return true;
  }

  bool DecInteger(BitReader& r, const TypeDesc& d, int64_t& out) {
    const bool hasLb = d.flags & kHasLb, hasUb = d.flags & kHasUb;
    uint64_t ext = 0;
    if ((d.flags & kExtensible) && !Need(r.get(1, ext))) return false;
    if (ext == 0 && hasLb && hasUb) {
      uint64_t u = 0;
      if (!DecConstrained(r, u, static_cast<uint64_t>(d.ub) - static_cast<uint64_t>(d.lb))) return false;
      out = static_cast<int64_t>(static_cast<uint64_t>(d.lb) + u);
      return true;
    }
    size_t n = 0;
    bool more = false;
    if (!DecLengthStep(r, n, more)) return false;
    if (more || n < 1 || n > 8) return Fail("integer too long");
    uint64_t u = 0;
    if (!Need(r.get(static_cast<int>(8 * n), u))) return false;
    if (ext == 0 && hasLb) {
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - (d.lb < 0 ? 0 : static_cast<uint64_t>(d.lb)))
        return Fail("integer too large");
      out = static_cast<int64_t>(static_cast<uint64_t>(d.lb) + u);
      return true;
    }
    if (n < 8 && (u >> (8 * n - 1)) & 1) u |= ~uint64_t{0} << (8 * n);  // sign extension
    out = static_cast<int64_t>(u);
    if (ext == 0 && hasUb && out > d.ub) return Fail("integer above the range");
    return true;
  }

  bool DecOpenOctets(BitReader& r, std::string& out) {
    out.clear();
    for (;;) {
      size_t n = 0;
      bool more = false;
      if (!DecLengthStep(r, n, more) || !Need(r.appendOctets(n, out))) return false;
      if (!more) return true;
    }
  }
  // An open type's octets: in place in the PDU when they come in one piece (as
  // they nearly always do), else gathered into scratch.
  bool DecOpenSpan(BitReader& r, const uint8_t*& at, size_t& size, std::string& scratch) {
    size_t n = 0;
    bool more = false;
    if (!DecLengthStep(r, n, more) || !Need(r.span(n, at))) return false;
    size = n;
    if (!more) return true;
    scratch.assign(reinterpret_cast<const char*>(at), n);
    for (;;) {
      if (!DecLengthStep(r, n, more) || !Need(r.appendOctets(n, scratch))) return false;
      if (!more) break;
    }
    at = reinterpret_cast<const uint8_t*>(scratch.data());
    size = scratch.size();
    return true;
  }

  // Characters into out as UTF-8.
  bool DecChars(BitReader& r, const TypeDesc& d, std::string& out)
  {
      const Alphabet a = AlphabetOf(d);
      bool inRoot = true;
      auto get = [&](size_t, size_t n) {
          out.reserve(out.size() + n);
          for (size_t i = 0; i < n; ++i)
          {
              uint64_t code = 0;
              char32_t c = 0;
              if (!Need(r.get(a.bits, code)))
                  return false;
              if (!CodeChar(a, static_cast<uint32_t>(code), c))
                  return Fail(std::string("character not permitted in ") + d.name);
              AppendUtf8(out, c);
          }
          return true;
      };
      if (AlignChars(d, a, true))
      {
          return DecCounted(r, d, 0, a.bits ? a.bits : 1, get);
      }
      if (d.flags & kExtensible)
      {
          uint64_t b = 0;
          if (!Need(r.get(1, b)))
              return false;
          inRoot = b == 0;
          if (!inRoot)
              return DecCounted(r,
                                TypeDesc{d.name, Kind::CharString, 0, 0, 0, 0, 0, 0, kNoType, d.charset, 0},
                                0, a.bits ? a.bits : 1, get);
      }
      const SizeForm f = SizeOf(d, true);
      uint64_t n = f.lb;
      if (!f.fixed)
      {
          if (!DecConstrained(r, n, f.ub - f.lb))
              return false;
          n += f.lb;
      }
      // Under 16 bits at the longest: n is small.
      return get(0, static_cast<size_t>(n));
  }

  // A run of presence bits (a SEQUENCE's preamble or its extension bitmap) that the
  // main reader has already stepped over, handed out one at a time.
  class Flags
  {
  public:
      // inWord bits already read (the low bits of word), then more from at.
      Flags(const BitReader& at, uint64_t word, int inWord, size_t more)
          : r_(at), left_(more), word_(word), inWord_(inWord)
      {
      }
      bool next()
      {
          if (inWord_ == 0)
          {
              inWord_ = left_ < 56 ? static_cast<int>(left_) : 56;
              left_ -= static_cast<size_t>(inWord_);
              r_.get(inWord_, word_);
          }
          return (word_ >> --inWord_) & 1;
      }

  private:
      BitReader r_;
      size_t left_;
      uint64_t word_ = 0;
      int inWord_ = 0;
  };

  bool DecSequence(BitReader& r, const Plan& p, Value& v, int depth)
  {
      // The extension bit and the presence bits precede every root field: with up
      // to 56 of them (every SEQUENCE of the modules) they are read in one go and
      // kept in a register, taken from its top as the fields come.
      const size_t pre = p.optional + (p.ext ? 1u : 0u);
      if (pre > 56) [[unlikely]]
          return DecLongSequence(r, p, v, depth);
      // The plan's numbers in locals: the stores of the fields' values cannot change them.
      const uint32_t count = p.count;
      const FieldDesc* const fields = kFields + p.first;
      const Plan* const plans = plans_;
      Value* const slots = FreshItems(v, count + p.extCount).data_;
      uint64_t word = 0;
      if (!Need(r.get(static_cast<int>(pre), word)))
          return false;
      uint64_t bits = pre ? word << (64 - pre) : 0;
      const bool ext = p.ext && (bits >> 63);
      if (p.ext)
          bits <<= 1;
      for (uint32_t i = 0; i < count; ++i)
      {
          const FieldDesc& f = fields[i];
          if (f.optional)
          {
              const bool present = bits >> 63;
              bits <<= 1;
              if (!present)
                  continue;
          }
          if (!DecField(plans, r, slots[i], f.type, depth + 1))
              return false;
      }
      return !ext || DecAdditions(r, p, v, depth);
  }

  // A SEQUENCE of more than 55 OPTIONAL fields: its presence bits as they are wanted.
  [[gnu::noinline]] bool DecLongSequence(BitReader& r, const Plan& p, Value& v, int depth)
  {
      Value::Items& items = FreshItems(v, p.count + p.extCount);
      const size_t pre = p.optional + (p.ext ? 1u : 0u);
      const int head = static_cast<int>(pre < 56 ? pre : 56);
      uint64_t word = 0;
      if (!Need(r.get(head, word)))
          return false;
      const bool ext = p.ext && ((word >> (head - 1)) & 1);
      Flags present(r, word, head - (p.ext ? 1 : 0), pre - static_cast<size_t>(head));
      if (!Need(r.skip(pre - static_cast<size_t>(head))))
          return false;
      const FieldDesc* fields = kFields + p.first;
      for (uint32_t i = 0; i < p.count; ++i)
      {
          const FieldDesc& f = fields[i];
          if (f.optional && !present.next())
              continue;
          if (!DecField(r, items[i], f.type, depth + 1))
              return false;
      }
      return !ext || DecAdditions(r, p, v, depth);
  }

  // A SEQUENCE's extension additions (out of line: the roots' loop above then keeps
  // its numbers in registers).
  [[gnu::noinline]] bool DecAdditions(BitReader& r, const Plan& p, Value& v, int depth)
  {
      Value::Items& items = v.items_;
      const FieldDesc* fields = kFields + p.first;
      uint64_t countMinus1 = 0;
      if (!DecNormallySmall(r, countMinus1))
          return false;
      if (countMinus1 + 1 > r.left())
          return Fail("extension bitmap larger than the PDU");
      // The bitmap, then each present addition as an open type, as for the roots.
      const size_t count = countMinus1 + 1;
      Flags bitmap(r, 0, 0, count);
      r.skip(count);
      std::string scratch;
      for (size_t i = 0; i < count; ++i)
      {
          if (!bitmap.next())
              continue;
          const uint8_t* at = nullptr;
          size_t size = 0;
          if (!DecOpenSpan(r, at, size, scratch))
              return false;
          if (i < p.extCount)
          {
              if (!DecComplete(at, size, r, fields[p.count + i].type, items[p.count + i], depth + 1))
                  return false;
          }
          else
          {
              if (!items.unknown_)
                  items.unknown_ = new Value::Unknown();
              items.unknown_->emplace_back(static_cast<uint32_t>(i),
                                           std::string(reinterpret_cast<const char*>(at), size));
          }
      }
      return true;
  }

  // (The plan has 1 to 255 root alternatives.)
  bool DecChoice(BitReader& r, const Plan& p, Value& v, int depth)
  {
      // The extension bit and a root index of up to 8 bits in one read (an
      // addition's index has a form of its own).
      uint64_t i = 0;
      const int n = p.bits + (p.ext ? 1 : 0);
      if (!Need(r.get(n, i)))
          return false;
      const uint64_t ext = p.ext ? i >> p.bits : 0;
      if (ext)
          r.back(p.bits); // an extension's index follows the bit
      i &= (uint64_t{1} << p.bits) - 1;
      Value* const alt = FreshItems(v, 1).data_;
      if (!ext)
      {
          if (i >= p.count)
              return Fail("bad alternative");
          v.int_ = static_cast<int64_t>(i);
          return DecField(r, *alt, kFields[p.first + i].type, depth + 1);
      }
      return DecChoiceAddition(r, p, v, depth);
  }

  // An alternative outside the root (out of line, as DecAdditions).
  [[gnu::noinline]] bool DecChoiceAddition(BitReader& r, const Plan& p, Value& v, int depth)
  {
      uint64_t i = 0;
      if (!DecNormallySmall(r, i))
          return false;
      const uint8_t* at = nullptr;
      size_t size = 0;
      std::string scratch;
      if (!DecOpenSpan(r, at, size, scratch))
          return false;
      v.int_ = static_cast<int64_t>(p.count + i);
      if (i < p.extCount)
          return DecComplete(at, size, r, kFields[p.first + p.count + i].type, v.items_[0], depth + 1);
      if (i > 0xffff)
          return Fail("bad alternative");
      v.items_[0].bytes().assign(reinterpret_cast<const char*>(at),
                                 size); // unknown alternative, kept as received
      return true;
  }

  // An open type's contents, which lie in outer's memory or in a scratch string.
  bool DecComplete(const uint8_t* data, size_t size, const BitReader& outer, uint32_t type, Value& out,
                   int depth)
  {
      BitReader r(data, size, outer);
      return Dec(r, out, type, depth);
  }

  // The contents octets of an OBJECT IDENTIFIER as ParseOidTo accepts them.
  static bool ValidOidBody(const uint8_t* body, size_t size)
  {
      int n = 0;
      for (size_t i = 0; i < size; ++i)
      {
          const uint8_t b = body[i];
          if (n == 0 && b == 0x80)
              return false; // not minimal
          if (++n > 9)
              return false;
          if (!(b & 0x80))
              n = 0;
      }
      return size > 0 && n == 0;
  }

  static bool ParseOidTo(const std::string& body, std::vector<uint64_t>& arcs) {
    arcs.clear();
    uint64_t x = 0;
    int n = 0;
    for (size_t i = 0; i < body.size(); ++i) {
      const uint8_t b = static_cast<uint8_t>(body[i]);
      if (n == 0 && b == 0x80) return false;  // not minimal
      if (++n > 9) return false;
      x = (x << 7) | (b & 0x7f);
      if (b & 0x80) continue;
      if (arcs.empty()) {
        const uint64_t first = x < 80 ? x / 40 : 2;
        arcs.push_back(first);
        arcs.push_back(x - first * 40);
      } else {
        arcs.push_back(x);
      }
      x = 0;
      n = 0;
    }
    return n == 0 && !arcs.empty();
  }

  [[gnu::always_inline]] bool Need(bool ok)
  {
      if (ok) [[likely]]
          return true;
      return Fail("PDU too short");
  }
  [[gnu::always_inline]] bool Check(bool ok, const char* what)
  {
      if (ok) [[likely]]
          return true;
      return Fail(what);
  }
  [[gnu::cold, gnu::noinline]] bool Fail(const char* what)
  {
      if (error.empty())
          error = what;
      return false;
  }
  [[gnu::cold, gnu::noinline]] bool Fail(std::string what)
  {
      if (error.empty())
          error = std::move(what);
      return false;
  }
};

// ---- Value ----

const char* TypeName(uint32_t type) { return type < kTypeTableSize ? kTypes[type].name : "(none)"; }
Kind TypeKind(uint32_t type) { return kTypes[type].kind; }

Value::Value(uint32_t type) : type_(type) {
  const TypeDesc& d = T(type);
  switch (d.kind) {
    case Kind::Integer:
      if (d.flags & kHasLb) int_ = std::max<int64_t>(d.lb, std::min<int64_t>(0, (d.flags & kHasUb) ? d.ub : 0));
      if ((d.flags & kHasLb) && int_ < d.lb) int_ = d.lb;
      break;
    case Kind::Sequence:
      // Mandatory fields, extension additions included: a PDU we build is of the
      // latest version of its module.
      makeItems(d.rootCount + d.extCount);
      for (uint32_t i = 0; i < d.rootCount + d.extCount; ++i)
          if (!kFields[d.first + i].optional)
              items_[i] = Value(kFields[d.first + i].type);
      break;
    case Kind::Choice: int_ = -1; break;
    case Kind::OctetString:
    case Kind::BitString:
      if ((d.flags & kHasLb) && d.lb > 0 && d.lb == d.ub && d.lb < 1024) {
          int_ = d.kind == Kind::BitString ? d.lb : d.lb * 8;
          bytes().assign(d.kind == Kind::BitString ? (d.lb + 7) / 8 : d.lb, '\0');
      }
      break;
    default: break;
  }
}

Kind Value::kind() const { return T(type_).kind; }

Value& Value::setInt(int64_t v) {
  int_ = v;
  return *this;
}

std::string_view Value::enumName() const {
  const TypeDesc& d = T(type_);
  if (d.kind != Kind::Enumerated || int_ < 0 || static_cast<uint64_t>(int_) >= d.rootCount + d.extCount) return {};
  return kEnumItems[d.first + int_].name;
}

bool Value::setEnum(std::string_view name) {
  const TypeDesc& d = T(type_);
  for (uint32_t i = 0; i < d.rootCount + d.extCount; ++i)
    if (name == kEnumItems[d.first + i].name) {
      int_ = i;
      return true;
    }
  return false;
}

Value& Value::setBits(std::string packed, size_t bits) {
  packed.resize((bits + 7) / 8);
  bytes() = std::move(packed);
  int_ = static_cast<int64_t>(bits);
  return *this;
}

std::u32string Value::chars() const
{
    std::u32string out;
    if (!isKind(Kind::CharString))
        return out;
    for (size_t i = 0; i < cbytes().size();)
        out.push_back(NextUtf8(cbytes(), i));
    return out;
}

Value& Value::setChars(const std::u32string& v)
{
    if (!isKind(Kind::CharString))
        return *this;
    std::string& utf8 = bytes();
    utf8.clear();
    for (char32_t c : v)
        AppendUtf8(utf8, c);
    return *this;
}

std::string Value::str() const
{
    return isKind(Kind::CharString) ? cbytes() : std::string();
}

// Read leniently (forms of up to four octets; an octet that starts none stands for
// itself) and kept in the well-formed spelling of those code points.
Value& Value::setStr(std::string_view s) {
    if (!isKind(Kind::CharString))
        return *this;
    std::string& utf8 = bytes();
    utf8.clear();
    for (size_t i = 0; i < s.size();)
    {
        const uint8_t b = static_cast<uint8_t>(s[i]);
        int n = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
        if (i + n > s.size())
            n = 1;
        char32_t c = n == 1 ? b : b & (0x7f >> n);
        for (int k = 1; k < n; ++k)
            c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3f);
        AppendUtf8(utf8, c);
        i += n;
    }
  return *this;
}

std::vector<uint64_t> Value::oid() const
{
    std::vector<uint64_t> arcs;
    if (!isKind(Kind::ObjectId))
        return arcs;
    if (rawArcs_)
    {
        arcs.resize(cbytes().size() / 8);
        if (!arcs.empty())
            std::memcpy(arcs.data(), cbytes().data(), arcs.size() * 8);
        return arcs;
    }
    if (!Codec::ParseOidTo(cbytes(), arcs))
        arcs.clear();
    return arcs;
}

Value& Value::setOid(const std::vector<uint64_t>& arcs)
{
    if (!isKind(Kind::ObjectId))
        return *this;
    std::string& body = bytes();
    body.clear();
    rawArcs_ = !Codec::OidBody(arcs, body);
    if (rawArcs_)
        body.assign(reinterpret_cast<const char*>(arcs.data()), arcs.size() * 8);
    return *this;
}

void Value::releaseHeld() noexcept
{
    if (holds_ == Holds::Bytes)
        bytes_.~basic_string();
    else
        DropItems(items_);
    holds_ = Holds::Nothing;
}

const std::string Value::kNoBytes;
const Value::Items Value::kNoItems{};

Value::Value(const Value& o) : type_(o.type_), rawArcs_(o.rawArcs_), int_(o.int_)
{
    if (o.holds_ == Holds::Bytes)
        new (&bytes_) std::string(o.bytes_);
    else if (o.holds_ == Holds::Items)
    {
        new (&items_) Items();
        CopyItems(items_, o.items_);
    }
    holds_ = o.holds_;
}

Value::Value(Value&& o) noexcept : type_(o.type_), rawArcs_(o.rawArcs_), int_(o.int_)
{
    if (o.holds_ == Holds::Bytes)
        new (&bytes_) std::string(std::move(o.bytes_));
    else if (o.holds_ == Holds::Items)
    {
        new (&items_) Items(o.items_);
        o.items_ = Items();
    }
    holds_ = o.holds_;
}

Value& Value::operator=(const Value& o)
{
    if (this != &o)
        *this = Value(o);
    return *this;
}

// o may lie inside this value (a field or an item of it): it is moved out first.
Value& Value::operator=(Value&& o) noexcept
{
    if (this == &o)
        return *this;
    Value taken(std::move(o));
    release();
    type_ = taken.type_;
    rawArcs_ = taken.rawArcs_;
    int_ = taken.int_;
    if (taken.holds_ == Holds::Bytes)
        new (&bytes_) std::string(std::move(taken.bytes_));
    else if (taken.holds_ == Holds::Items)
    {
        new (&items_) Items(taken.items_);
        taken.items_ = Items();
    }
    holds_ = taken.holds_;
    return *this;
}

// ---- arrays of values ----

const Value& Value::Items::at(size_t i) const
{
    if (i >= size_)
        throw std::out_of_range("no item " + std::to_string(i) + " of " + std::to_string(size_));
    return data_[i];
}

bool Value::Items::operator==(const Items& o) const
{
    return size_ == o.size_ && std::equal(data_, data_ + size_, o.data_);
}

Value::Items& Value::makeItems(size_t n)
{
    release();
    Items& a = *new (&items_) Items();
    holds_ = Holds::Items;
    if (n > 0)
    {
        a.data_ = static_cast<Value*>(TakeItemBlock(n * sizeof(Value)));
        a.size_ = a.cap_ = static_cast<uint32_t>(n);
        for (size_t i = 0; i < n; ++i)
            new (a.data_ + i) Value();
    }
    return a;
}

Value& Value::appendItem(size_t want)
{
    Items& a = items();
    if (a.size_ == a.cap_)
    {
        const size_t cap = std::max<size_t>({want, 2 * size_t{a.cap_}, 4});
        if (cap > std::numeric_limits<uint32_t>::max())
            throw std::length_error("too many items");
        Value* data = static_cast<Value*>(TakeItemBlock(cap * sizeof(Value)));
        for (uint32_t i = 0; i < a.size_; ++i)
        {
            new (data + i) Value(std::move(a.data_[i]));
            a.data_[i].~Value();
        }
        if (a.data_)
            GiveItemBlock(a.data_, a.cap_ * sizeof(Value));
        a.data_ = data;
        a.cap_ = static_cast<uint32_t>(cap);
    }
    return *new (a.data_ + a.size_++) Value();
}

void Value::clearItems() noexcept
{
    for (uint32_t i = 0; i < items_.size_; ++i)
        items_.data_[i].~Value();
    items_.size_ = 0;
}

// The array's block and its unknown additions (its values are gone).
[[gnu::always_inline]] inline void Value::DropBlock(Items& a) noexcept
{
    if (a.data_)
        GiveItemBlock(a.data_, a.cap_ * sizeof(Value));
    delete a.unknown_;
}

// One loop over the array: absent values and numbers cost a test, strings their own
// drop, and nested arrays their own loop here (a CHOICE's alternative, a SEQUENCE's
// constructed fields); only arrays two levels down take a call.
void Value::DropItems(Items& a) noexcept
{
    for (Value *v = a.data_, *end = v + a.size_; v != end; ++v)
    {
        if (v->holds_ == Holds::Nothing) [[likely]]
            continue;
        if (v->holds_ == Holds::Bytes)
        {
            v->bytes_.~basic_string();
            continue;
        }
        Items& inner = v->items_;
        for (Value *w = inner.data_, *innerEnd = w + inner.size_; w != innerEnd; ++w)
        {
            if (w->holds_ == Holds::Nothing) [[likely]]
                continue;
            if (w->holds_ == Holds::Bytes)
                w->bytes_.~basic_string();
            else
                DropItems(w->items_);
        }
        DropBlock(inner);
    }
    DropBlock(a);
}

// to: an empty array; on an exception it is left empty again.
void Value::CopyItems(Items& to, const Items& from)
{
    try
    {
        if (from.size_ > 0)
        {
            to.data_ = static_cast<Value*>(TakeItemBlock(from.size_ * sizeof(Value)));
            to.cap_ = from.size_;
            for (; to.size_ < from.size_; ++to.size_)
                new (to.data_ + to.size_) Value(from.data_[to.size_]);
        }
        if (from.unknown_)
            to.unknown_ = new Unknown(*from.unknown_);
    }
    catch (...)
    {
        DropItems(to);
        to = Items();
        throw;
    }
}

int Value::fieldIndex(std::string_view name) const {
  if (type_ == kNoType) return -1;
  const TypeDesc& d = T(type_);
  if (d.kind != Kind::Sequence && d.kind != Kind::Choice) return -1;
  for (uint32_t i = 0; i < d.rootCount + d.extCount; ++i)
    if (name == kFields[d.first + i].name) return static_cast<int>(i);
  return -1;
}

Value& Value::field(std::string_view name) {
  const int i = fieldIndex(name);
  if (i < 0 || kind() != Kind::Sequence || static_cast<size_t>(i) >= citems().size())
  {
      throw std::logic_error(std::string("no field ") + std::string(name) + " in " + TypeName(type_));
  }
  Value& f = items_[i];
  if (!f.valid())
      f = Value(kFields[T(type_).first + i].type);
  return f;
}

const Value* Value::find(std::string_view name) const {
  const int i = fieldIndex(name);
  if (i < 0) return nullptr;
  const Items& items = citems();
  if (kind() == Kind::Choice)
      return int_ == i && !items.empty() ? &items[0] : nullptr;
  return static_cast<size_t>(i) < items.size() && items[i].valid() ? &items[i] : nullptr;
}

Value* Value::find(std::string_view name) { return const_cast<Value*>(std::as_const(*this).find(name)); }

void Value::remove(std::string_view name) {
  const int i = fieldIndex(name);
  if (i >= 0 && kind() == Kind::Sequence && static_cast<size_t>(i) < citems().size())
      items_[i] = Value();
}

Value& Value::select(std::string_view name) {
  const int i = fieldIndex(name);
  if (i < 0 || kind() != Kind::Choice) {
    throw std::logic_error(std::string("no alternative ") + std::string(name) + " in " + TypeName(type_));
  }
  Value chosen(kFields[T(type_).first + i].type);
  int_ = i;
  Value& alternative = makeItems(1)[0];
  alternative = std::move(chosen);
  return alternative;
}

std::string_view Value::choiceName() const {
  if (type_ == kNoType || kind() != Kind::Choice || int_ < 0) return {};
  const TypeDesc& d = T(type_);
  if (static_cast<uint64_t>(int_) >= d.rootCount + d.extCount) return {};
  return kFields[d.first + int_].name;
}

Value& Value::append() {
    Value item(T(type_).element);
    Value& added = appendItem(0);
    added = std::move(item);
    return added;
}

const Value* Value::path(std::string_view dotted) const {
  const Value* v = this;
  while (v && !dotted.empty()) {
    const size_t dot = dotted.find('.');
    const std::string_view step = dotted.substr(0, dot);
    v = v->find(step);
    dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
  }
  return v;
}

bool Value::operator==(const Value& o) const {
    const Unknown *unknown = citems().unknown_, *otherUnknown = o.citems().unknown_;
    const bool noUnknown = !unknown || unknown->empty(),
               otherNoUnknown = !otherUnknown || otherUnknown->empty();
    return type_ == o.type_ && rawArcs_ == o.rawArcs_ && int_ == o.int_ && cbytes() == o.cbytes() &&
           citems() == o.citems() &&
           (noUnknown ? otherNoUnknown : !otherNoUnknown && *unknown == *otherUnknown);
}

namespace {
void Dump(const Value& v, std::string& out, int indent) {
  if (!v.valid()) {
    out += "(absent)";
    return;
  }
  const std::string pad(indent * 2, ' ');
  switch (v.kind()) {
    case Kind::Null: out += "NULL"; break;
    case Kind::Boolean: out += v.asBool() ? "TRUE" : "FALSE"; break;
    case Kind::Integer: out += std::to_string(v.asInt()); break;
    case Kind::Enumerated: out += std::string(v.enumName()); break;
    case Kind::OctetString:
    case Kind::OpenType:
    case Kind::BitString: {
      static const char* hex = "0123456789abcdef";
      out += "'";
      for (unsigned char c : v.octets()) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
      }
      out += "'H";
      if (v.kind() == Kind::BitString) out += "/" + std::to_string(v.bitLength());
      break;
    }
    case Kind::ObjectId:
    {
        const std::vector<uint64_t> arcs = v.oid();
        for (size_t i = 0; i < arcs.size(); ++i)
            out += (i ? "." : "") + std::to_string(arcs[i]);
        break;
    }
    case Kind::CharString: out += "\"" + v.str() + "\""; break;
    case Kind::Choice:
      out += std::string(v.choiceName()) + ": ";
      if (!v.choiceName().empty()) Dump(v.alt(), out, indent);
      else out += "(unknown alternative)";
      break;
    case Kind::SequenceOf:
      out += "[\n";
      for (size_t i = 0; i < v.size(); ++i) {
        out += pad + "  ";
        Dump(v.at(i), out, indent + 1);
        out += "\n";
      }
      out += pad + "]";
      break;
    case Kind::Sequence: {
      out += "{\n";
      const TypeDesc& d = kTypes[v.type()];
      for (uint32_t i = 0; i < d.rootCount + d.extCount; ++i) {
        const Value* f = v.find(kFields[d.first + i].name);
        if (!f) continue;
        out += pad + "  " + kFields[d.first + i].name + " ";
        Dump(*f, out, indent + 1);
        out += "\n";
      }
      out += pad + "}";
      break;
    }
  }
}
}  // namespace

std::string Value::toText() const {
  std::string out;
  Dump(*this, out, 0);
  return out;
}

// ---- entry points ----

bool Encode(const Value& value, std::string& out, std::string* error) {
  if (!value.valid()) {
    if (error) *error = "no value";
    return false;
  }
  Codec c;
  BitWriter w;
  if (!c.Enc(w, value, value.type(), 0)) {
    if (error) *error = c.error;
    return false;
  }
  out = w.take();
  if (out.empty()) out.assign(1, '\0');
  return true;
}

std::string EncodeOrEmpty(const Value& value) {
  std::string out;
  if (!Encode(value, out)) out.clear();
  return out;
}

bool Decode(uint32_t type, const uint8_t* data, size_t size, Value& out, std::string* error, size_t* used) {
  if (type >= kTypeTableSize) {
    if (error) *error = "unknown type";
    return false;
  }
  Codec c;
  c.plans_ = Plans();
  // A short PDU is read from a copy with eight octets of room behind it, so that
  // every read near its end takes the fast path too.
  constexpr size_t kCopyUpTo = 256;
  alignas(8) uint8_t copy[kCopyUpTo + 8];
  const bool copied = size <= kCopyUpTo;
  if (copied)
  {
      if (size > 0)
          std::memcpy(copy, data, size);
      std::memset(copy + size, 0, 8);
  }
  BitReader r = copied ? BitReader(copy, size, size + 8) : BitReader(data, size);
  out = Value();
  if (!c.Dec(r, out, type, 0)) {
    if (error) *error = c.error;
    out = Value();
    return false;
  }
  if (used) *used = std::max<size_t>(1, (r.pos() + 7) / 8);
  return true;
}

bool SetOpen(Value& openField, const Value& value, std::string* error) {
  std::string enc;
  if (!Encode(value, enc, error)) return false;
  openField.setOctets(std::move(enc));
  return true;
}

bool GetOpen(const Value& openField, uint32_t type, Value& out, std::string* error) {
  return Decode(type, openField.octets(), out, error);
}

}  // namespace h323::asn
