#pragma once

#include "platform/PropertyList.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringView>
#include <QVariant>

#include <memory>
#include <vector>

class Error;

// A property list parsed and kept in the parser's own nodes, read in place through Node. Readers
// that look at a few values of a large list (the keyed unarchiver) walk it this way instead of
// having every node copied into a QVariant tree first; PropertyList::fromData is this document's
// root as a tree. Parsing takes the same checks as fromData: the input screen with its limits,
// both formats, dates over the whole range of each format.
class PropertyListDocument
{
public:
    class Node;

    // The keys of a dictionary in their order, read once. A dictionary that holds the same keys in
    // the same order (the objects of one class in a keyed archive) is read through it: its keys
    // are compared with these in one walk, and every lookup after that is a search of this
    // table, not a walk of the dictionary comparing texts.
    class KeyLayout
    {
    public:
        KeyLayout() = default;
        qsizetype size() const { return qsizetype(m_keys.size()); }
        // Where the key stands; -1 when absent. A layout never holds a key twice.
        qsizetype indexOf(QStringView key) const;
        // Whether the key stands at index (which may be out of range).
        bool isAt(qsizetype index, QStringView key) const
        {
            return index >= 0 && index < size() && m_readable[size_t(index)] && QStringView(m_keys[size_t(index)]) == key;
        }

    private:
        friend class PropertyListDocument;
        // As the parser holds them, for the comparison, and as text, for lookups.
        std::vector<QByteArray> m_texts;
        std::vector<QString> m_keys;
        std::vector<bool> m_readable;
    };

    // A view of one node; valid only while its document lives. An invalid node (a missing key, an
    // element past the end) is of kind None and answers every question with its empty value.
    class Node
    {
    public:
        enum class Kind : quint8 { None, Bool, Integer, Real, String, Data, Date, Uid, Array, Dictionary };

        Node() = default;

        // Read once, when the view is made: the unarchiver asks a node's kind several times.
        Kind kind() const { return m_kind; }
        bool isValid() const { return m_node != nullptr; }
        bool isString() const { return kind() == Kind::String; }
        bool isData() const { return kind() == Kind::Data; }
        bool isArray() const { return kind() == Kind::Array; }
        bool isDictionary() const { return kind() == Kind::Dictionary; }
        // True for bool, integer and real values, as PropertyList::isNumber.
        bool isNumber() const;

        // The value for a key of a dictionary.
        Node value(QStringView key) const;
        // The same for a key given as NUL-terminated UTF-8 text.
        Node value(const char *utf8Key) const;
        // The layout of a dictionary's keys; empty for any other node and for a dictionary that
        // repeats a key, which only value() reads.
        KeyLayout keyLayout() const;
        // Appends a dictionary's values in their order to *values when its keys are those of
        // layout in the same order; false (and nothing appended) otherwise.
        bool appendValuesInLayout(const KeyLayout &layout, std::vector<Node> *values) const;
        // Entries of a dictionary, elements of an array; 0 for any other node.
        qsizetype size() const;
        // The elements of an array, in order.
        std::vector<Node> elements() const;
        // The same, appended to *elements.
        void appendElements(std::vector<Node> *elements) const;

        // The value as a QVariant tree, as PropertyList::fromData gives it; invalid for a node that
        // holds no readable value (a malformed date).
        QVariant toVariant() const;
        // Whether toVariant() would give a value, this node's and every node's below it, found by
        // the same walk without building anything: a reader that takes a few values of a small
        // list straight from its nodes refuses it exactly when its tree would be refused.
        bool isReadable() const;
        // A number read without a QVariant, as toVariant reads it: a bool or an integer as an
        // integer (unsigned only past the signed range), a real as a real.
        struct Number
        {
            enum class Type : quint8 { Integer, Unsigned, Real };
            Type type = Type::Integer;
            quint64 bits = 0; // the integer's bits
            double real = 0;
        };
        // False for a node that is not a number.
        bool toNumber(Number *number) const;
        // A string's text; an empty string for other nodes.
        QString toString() const;
        // A UID's number; 0 for other nodes.
        quint64 uid() const;

    private:
        friend class PropertyListDocument;
        Node(void *node, const PropertyListDocument *document)
            : m_node(node), m_document(document), m_kind(kindOf(node))
        {
        }
        static Kind kindOf(void *node);

        void *m_node = nullptr;
        const PropertyListDocument *m_document = nullptr;
        Kind m_kind = Kind::None;
    };

    PropertyListDocument();
    ~PropertyListDocument();
    PropertyListDocument(PropertyListDocument &&other) noexcept;
    PropertyListDocument &operator=(PropertyListDocument &&other) noexcept;
    PropertyListDocument(const PropertyListDocument &) = delete;
    PropertyListDocument &operator=(const PropertyListDocument &) = delete;

    // Parses either format; false with the Cocoa "corrupt file" error for malformed input.
    bool parse(const QByteArray &data, const PropertyList::Limits &limits, Error *error = nullptr);
    // The format the parsed list was in.
    PropertyList::Format format() const { return m_xml ? PropertyList::Format::XML : PropertyList::Format::Binary; }

    // The root of the parsed list; invalid before a successful parse.
    Node root() const { return Node(m_root, this); }

private:
    void *m_root = nullptr;
    // The dates of an XML list, read from its own text (the nodes hold their indexes).
    QList<QDateTime> m_xmlDates;
    bool m_xml = false;
};
