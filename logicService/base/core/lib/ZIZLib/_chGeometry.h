// Plain value records for 2-D geometry: points, sizes and rectangles.
// A rectangle covers left <= x < right and top <= y < bottom; nothing keeps
// left <= right or top <= bottom, such a rectangle is simply empty.
#pragma once

struct chPoint
{
    int x;
    int y;

    chPoint() : x(0), y(0) {}
    chPoint(int nX, int nY) : x(nX), y(nY) {}

    chPoint operator-() const { return chPoint(-x, -y); }
    bool operator==(const chPoint& other) const { return x == other.x && y == other.y; }
    bool operator!=(const chPoint& other) const { return !(*this == other); }
    void OffsetPoint(int dx, int dy)
    {
        x += dx;
        y += dy;
    }
};

struct chPointF
{
    double x;
    double y;

    chPointF() : x(0.0), y(0.0) {}
    chPointF(double dX, double dY) : x(dX), y(dY) {}

    chPointF operator-() const { return chPointF(-x, -y); }
    // Exact comparison: no tolerance, a NaN field never compares equal.
    bool operator==(const chPointF& other) const { return x == other.x && y == other.y; }
    bool operator!=(const chPointF& other) const { return !(*this == other); }
    void OffsetPoint(double dx, double dy)
    {
        x += dx;
        y += dy;
    }
};

struct chSize
{
    int width;
    int height;

    chSize() : width(0), height(0) {}
    chSize(int nWidth, int nHeight) : width(nWidth), height(nHeight) {}

    chSize operator-() const { return chSize(-width, -height); }
    bool operator==(const chSize& other) const { return width == other.width && height == other.height; }
    bool operator!=(const chSize& other) const { return !(*this == other); }
};

struct chRect
{
    int left;
    int top;
    int right;
    int bottom;

    chRect() : left(0), top(0), right(0), bottom(0) {}
    chRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
    chRect(const chPoint& p, const chSize& s) : left(p.x), top(p.y), right(p.x + s.width), bottom(p.y + s.height)
    {
    }

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    chSize Size() const { return chSize(Width(), Height()); }
    chPoint TopLeft() const { return chPoint(left, top); }
    chPoint BottomRight() const { return chPoint(right, bottom); }
    chPoint CenterPoint() const { return chPoint((left + right) / 2, (top + bottom) / 2); }

    chRect& SetRect(int l, int t, int r, int b)
    {
        left = l;
        top = t;
        right = r;
        bottom = b;
        return *this;
    }
    chRect& SetEmpty() { return SetRect(0, 0, 0, 0); }
    chRect& Resize(int w, int h)
    {
        right = left + w;
        bottom = top + h;
        return *this;
    }
    chRect& ResizeWidth(int w)
    {
        right = left + w;
        return *this;
    }
    chRect& ResizeHeight(int h)
    {
        bottom = top + h;
        return *this;
    }
    chRect& InflateRect(int dx, int dy) { return InflateRect(dx, dy, dx, dy); }
    chRect& InflateRect(int l, int t, int r, int b) { return SetRect(left - l, top - t, right + r, bottom + b); }
    chRect& DeflateRect(int dx, int dy) { return DeflateRect(dx, dy, dx, dy); }
    chRect& DeflateRect(int l, int t, int r, int b) { return SetRect(left + l, top + t, right - r, bottom - b); }
    chRect& OffsetRect(int dx, int dy) { return SetRect(left + dx, top + dy, right + dx, bottom + dy); }
    chRect& OffsetRect(const chSize& s) { return OffsetRect(s.width, s.height); }

    chRect operator+(const chPoint& p) const { return chRect(*this).OffsetRect(p.x, p.y); }
    chRect operator+(const chSize& s) const { return chRect(left, top, right + s.width, bottom + s.height); }

    bool PtInRect(const chPoint& p) const { return left <= p.x && p.x < right && top <= p.y && p.y < bottom; }
    bool empty() const { return left >= right || top >= bottom; }
    bool operator==(const chRect& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const chRect& o) const { return !(*this == o); }
    bool IsSameSize(const chRect& other) const { return Size() == other.Size(); }

    // Intersection; rectangles that do not overlap give an empty result.
    chRect operator&(const chRect& o) const
    {
        return chRect(left > o.left ? left : o.left, top > o.top ? top : o.top, right < o.right ? right : o.right,
                      bottom < o.bottom ? bottom : o.bottom);
    }
    chRect& operator&=(const chRect& o) { return *this = *this & o; }

    // Union; an empty side contributes nothing (an empty this gives a copy of the other).
    chRect operator|(const chRect& o) const
    {
        if (empty())
            return o;
        if (o.empty())
            return *this;
        return chRect(left < o.left ? left : o.left, top < o.top ? top : o.top, right > o.right ? right : o.right,
                      bottom > o.bottom ? bottom : o.bottom);
    }
    chRect& operator|=(const chRect& o) { return *this = *this | o; }
};

inline chRect rectLTWH(int left, int top, int width, int height)
{
    return chRect(left, top, left + width, top + height);
}
inline chRect InflateRect(const chRect& rect, int l, int t, int r, int b)
{
    return chRect(rect).InflateRect(l, t, r, b);
}
inline chRect DeflateRect(const chRect& rect, int l, int t, int r, int b)
{
    return chRect(rect).DeflateRect(l, t, r, b);
}
inline chRect Resize(const chRect& rect, int w, int h)
{
    return chRect(rect).Resize(w, h);
}
inline chRect ResizeWidth(const chRect& rect, int w)
{
    return chRect(rect).ResizeWidth(w);
}
inline chRect ResizeHeight(const chRect& rect, int h)
{
    return chRect(rect).ResizeHeight(h);
}
inline chRect OffsetRect(const chRect& rect, int dx, int dy)
{
    return chRect(rect).OffsetRect(dx, dy);
}
