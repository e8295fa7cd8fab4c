#include "platform/PropertyListInputCheck.h"

#include <QList>

#include <cstring>
#include <vector>

namespace {

// XML: the element nesting, skipping what holds no markup (comments, character data,
// processing instructions). Where we skip less than the parser would (a document type with an
// internal subset), we can only count too deep, never too shallow.
bool xmlWithinDepth(const QByteArray &data, int maximumDepth, QString *reason)
{
    // No XML document may hold a NUL character, and the parser would cut a string at one.
    if (data.contains('\0')) {
        *reason = QStringLiteral("The XML property list holds a NUL character.");
        return false;
    }
    const char *p = data.constData();
    const qsizetype n = data.size();
    const auto skipTo = [&](qsizetype from, const char *end) -> qsizetype {
        const qsizetype found = data.indexOf(end, from);
        return found < 0 ? n : found + qsizetype(std::strlen(end));
    };
    const auto startsWith = [&](qsizetype at, const char *text) {
        const qsizetype length = qsizetype(std::strlen(text));
        return at + length <= n && std::memcmp(p + at, text, size_t(length)) == 0;
    };
    int depth = 0;
    for (qsizetype i = 0; i < n;) {
        if (p[i] != '<') {
            ++i;
            continue;
        }
        if (startsWith(i, "<!--")) {
            i = skipTo(i + 4, "-->");
        } else if (startsWith(i, "<![CDATA[")) {
            i = skipTo(i + 9, "]]>");
        } else if (i + 1 < n && (p[i + 1] == '?' || p[i + 1] == '!')) {
            i = skipTo(i + 2, ">");
        } else if (i + 1 < n && p[i + 1] == '/') {
            depth = qMax(0, depth - 1);
            i = skipTo(i + 2, ">");
        } else {
            const qsizetype end = skipTo(i + 1, ">");
            if (!(end >= 2 && end <= n && p[end - 2] == '/')) {
                // The plist element itself wraps the value.
                if (++depth > maximumDepth + 1) {
                    *reason = QStringLiteral("The XML property list is nested too deeply.");
                    return false;
                }
            }
            i = end;
        }
    }
    return true;
}

class BinaryScreen
{
public:
    BinaryScreen(const QByteArray &data) : m_data(reinterpret_cast<const uchar *>(data.constData())), m_size(data.size()) {}

    bool check(int maximumDepth, qint64 nodeLimit, qint64 sizeLimit, QString *reason)
    {
        if (!readTrailer()) {
            *reason = QStringLiteral("The binary property list has an invalid trailer.");
            return false;
        }
        // Every reference of the list has the one width the trailer names: each common width has
        // a walk of its own that reads references without asking for the width each time.
        switch (m_referenceSize) {
        case 1: return walk<1>(maximumDepth, nodeLimit, sizeLimit, reason);
        case 2: return walk<2>(maximumDepth, nodeLimit, sizeLimit, reason);
        case 4: return walk<4>(maximumDepth, nodeLimit, sizeLimit, reason);
        default: return walk<0>(maximumDepth, nodeLimit, sizeLimit, reason);
        }
    }

private:
    // Where the references of a container stand, and how many there are.
    struct Children
    {
        qsizetype contents = 0;
        quint64 count = 0;
    };

    // Walks the object graph once, depth first without recursion, computing for every object its
    // height and its node count with shared objects expanded, as the parser would. A container's
    // figures are summed as its children are met, each child's once it is done.
    template<int Width>
    bool walk(int maximumDepth, qint64 nodeLimit, qint64 sizeLimit, QString *reason)
    {
        const size_t count = size_t(m_count);
        struct Figures
        {
            qint64 nodes = 0;
            qint64 size = 0;
            int height = 0;
            quint8 state = 0; // 0 new, 1 on the path, 2 done
        };
        std::vector<Figures> figures(count);
        m_keyChecked.assign(count, false);
        // A container's references are read from the input where they stand.
        struct Frame
        {
            quint64 object;
            Children children;
            quint64 next = 0;
            qint64 size = 0;  // its own bytes, then with its children's
            qint64 nodes = 1; // itself, then with its children's
            int tallest = 0;
        };
        std::vector<Frame> path;
        const auto tooLarge = [reason] {
            *reason = QStringLiteral("The binary property list is too large once expanded.");
            return false;
        };
        // Each figure is within the limits before a child's is added, so no sum can overflow.
        const auto add = [&](Frame &frame, const Figures &child) {
            frame.nodes += child.nodes;
            frame.size += child.size;
            frame.tallest = qMax(frame.tallest, child.height);
            return frame.nodes <= nodeLimit && frame.size <= sizeLimit;
        };
        const auto enter = [&](quint64 object) -> bool {
            Frame frame{object, {}, 0, 0};
            if (!childrenOf<Width>(object, &frame.children, &frame.size, reason))
                return false;
            figures[size_t(object)].state = 1;
            path.push_back(frame);
            if (int(path.size()) > maximumDepth + 1) {
                *reason = QStringLiteral("The binary property list is nested too deeply.");
                return false;
            }
            return true;
        };
        if (!enter(m_top))
            return false;
        while (!path.empty()) {
            Frame &frame = path.back();
            if (frame.next < frame.children.count) {
                const quint64 child = referenceAt<Width>(frame.children.contents
                                                         + qsizetype(frame.next++) * m_referenceSize);
                const Figures &figure = figures[size_t(child)];
                if (figure.state == 1) {
                    *reason = QStringLiteral("The binary property list contains itself.");
                    return false;
                }
                if (figure.state == 0) {
                    if (!enter(child))
                        return false;
                } else if (!add(frame, figure)) {
                    return tooLarge();
                }
                continue;
            }
            if (frame.nodes > nodeLimit || frame.size > sizeLimit)
                return tooLarge();
            const Figures done{frame.nodes, frame.size, frame.tallest + 1, 2};
            figures[size_t(frame.object)] = done;
            path.pop_back();
            if (!path.empty() && !add(path.back(), done))
                return tooLarge();
        }
        return true;
    }

    // A reference at a place checked to lie within the input, of Width bytes (0: the trailer's
    // width, whatever it is).
    template<int Width>
    quint64 referenceAt(qsizetype position) const
    {
        const uchar *at = m_data + position;
        if constexpr (Width == 1) {
            return at[0];
        } else if constexpr (Width == 2) {
            return quint64(at[0]) << 8 | at[1];
        } else if constexpr (Width == 4) {
            return quint64(at[0]) << 24 | quint64(at[1]) << 16 | quint64(at[2]) << 8 | at[3];
        } else {
            quint64 result = 0;
            for (int i = 0; i < m_referenceSize; ++i)
                result = result << 8 | at[i];
            return result;
        }
    }

    bool readUnsigned(qsizetype position, int width, quint64 *value) const
    {
        if (width < 1 || width > 8 || position < 0 || position > m_size - width)
            return false;
        quint64 result = 0;
        for (int i = 0; i < width; ++i)
            result = result << 8 | m_data[position + i];
        *value = result;
        return true;
    }

    bool readTrailer()
    {
        if (m_size < 8 + 32)
            return false;
        const qsizetype trailer = m_size - 32;
        m_offsetSize = m_data[trailer + 6];
        m_referenceSize = m_data[trailer + 7];
        quint64 tableOffset = 0;
        if (!readUnsigned(trailer + 8, 8, &m_count) || !readUnsigned(trailer + 16, 8, &m_top)
            || !readUnsigned(trailer + 24, 8, &tableOffset))
            return false;
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_referenceSize < 1 || m_referenceSize > 8 || m_count == 0
            || m_top >= m_count || tableOffset < 8 || tableOffset >= quint64(trailer))
            return false;
        // Every object needs at least a byte, so the count cannot exceed the file.
        if (m_count > quint64(m_size) || m_count * quint64(m_offsetSize) > quint64(trailer) - tableOffset)
            return false;
        m_tableOffset = qsizetype(tableOffset);
        return true;
    }

    bool offsetOf(quint64 object, qsizetype *offset) const
    {
        quint64 value = 0;
        if (!readUnsigned(m_tableOffset + qsizetype(object) * m_offsetSize, m_offsetSize, &value)
            || value < 8 || value >= quint64(m_tableOffset))
            return false;
        *offset = qsizetype(value);
        return true;
    }

    // The element count of a container, string or data at offset, and where its contents begin.
    bool lengthAt(qsizetype offset, quint64 *length, qsizetype *contents) const
    {
        const int info = m_data[offset] & 0x0F;
        if (info != 0x0F) {
            *length = quint64(info);
            *contents = offset + 1;
            return true;
        }
        if (offset + 1 >= m_size || (m_data[offset + 1] & 0xF0) != 0x10)
            return false;
        const int width = 1 << (m_data[offset + 1] & 0x0F);
        if (width > 8 || !readUnsigned(offset + 2, width, length))
            return false;
        *contents = offset + 2 + width;
        return true;
    }

    // The references of a container, or for a string or data the bytes it holds.
    template<int Width>
    bool childrenOf(quint64 object, Children *children, qint64 *size, QString *reason)
    {
        const auto malformed = [reason] {
            *reason = QStringLiteral("The binary property list is malformed.");
            return false;
        };
        qsizetype offset = 0;
        if (!offsetOf(object, &offset))
            return malformed();
        const int type = m_data[offset] >> 4;
        if (type == 0x4 || type == 0x5 || type == 0x6) {
            quint64 length = 0;
            qsizetype contents = 0;
            const int width = type == 0x6 ? 2 : 1;
            if (!lengthAt(offset, &length, &contents) || length > quint64(m_size)
                || qint64(length) * width > m_size - contents)
                return malformed();
            *size = qint64(length) * width;
            if (type != 0x4 && containsNul(contents, length, width)) {
                *reason = QStringLiteral("The binary property list holds a string with a NUL character.");
                return false;
            }
            return true;
        }
        if (type != 0xA && type != 0xC && type != 0xD)
            return true;
        quint64 length = 0;
        qsizetype contents = 0;
        if (!lengthAt(offset, &length, &contents))
            return malformed();
        const quint64 references = type == 0xD ? 2 * length : length;
        if (length > quint64(m_size) || contents > m_tableOffset
            || references * quint64(m_referenceSize) > quint64(m_tableOffset - contents))
            return malformed();
        // The references lie before the offset table, checked just above.
        for (quint64 i = 0; i < references; ++i) {
            const quint64 child = referenceAt<Width>(contents + qsizetype(i) * m_referenceSize);
            if (child >= m_count)
                return malformed();
            if (type == 0xD && i < length && !isKeyWithoutNul(child))
                return malformed();
        }
        *children = Children{contents, references};
        return true;
    }

    // Keys are shared by many dictionaries; each is checked once.
    bool isKeyWithoutNul(quint64 object)
    {
        if (m_keyChecked[size_t(object)])
            return true;
        if (!isStringWithoutNul(object))
            return false;
        m_keyChecked[size_t(object)] = true;
        return true;
    }

    bool isStringWithoutNul(quint64 object) const
    {
        qsizetype offset = 0;
        quint64 length = 0;
        qsizetype contents = 0;
        if (!offsetOf(object, &offset) || !lengthAt(offset, &length, &contents))
            return false;
        const int type = m_data[offset] >> 4;
        const int width = type == 0x5 ? 1 : type == 0x6 ? 2 : 0;
        if (width == 0 || length > quint64(m_size) || qint64(length) * width > m_size - contents)
            return false;
        return !containsNul(contents, length, width);
    }

    // Whether a string of length characters of width bytes at contents holds the character NUL.
    bool containsNul(qsizetype contents, quint64 length, int width) const
    {
        if (width == 1)
            return length > 0 && std::memchr(m_data + contents, 0, size_t(length)) != nullptr;
        for (quint64 i = 0; i < length; ++i) {
            const qsizetype at = contents + qsizetype(i) * width;
            if (m_data[at] == 0 && (width == 1 || m_data[at + 1] == 0))
                return true;
        }
        return false;
    }

    const uchar *m_data;
    qsizetype m_size;
    int m_offsetSize = 0;
    int m_referenceSize = 0;
    quint64 m_count = 0;
    quint64 m_top = 0;
    qsizetype m_tableOffset = 0;
    std::vector<bool> m_keyChecked;
};

} // namespace

bool PropertyListInputCheck::isSafeToParse(const QByteArray &data, const Limits &limits, QString *reason)
{
    if (data.startsWith("bplist00")) {
        const qint64 nodes = limits.maximumNodes >= 0 ? limits.maximumNodes : nodeLimit(data.size());
        const qint64 size = limits.maximumExpandedSize >= 0 ? limits.maximumExpandedSize : expandedSizeLimit(data.size());
        return BinaryScreen(data).check(limits.maximumDepth, nodes, size, reason);
    }
    return xmlWithinDepth(data, limits.maximumDepth, reason);
}
