#ifndef JSONSCANNER_H
#define JSONSCANNER_H

#include <QString>
#include <QtGlobal>

#include <limits>

// Reads JSON text from its bytes without building a document, for texts in a narrow subset that
// QJsonDocument::fromJson reads the same way: ASCII only; blanks, tabs, line feeds and carriage
// returns between tokens; objects and arrays nested at most maximumDepth deep; strings of
// printable ASCII with the escapes \" \\ \/ \b \f \n \r \t; numbers of the form
// -?(0|[1-9][0-9]*)(.[0-9]+)? with at most 15 digits on either side of the point; true, false
// and null. Anything else (a \u escape, an exponent, a control character, any byte above 0x7e,
// deeper nesting, a syntax error) makes the scanner give up: isHandled() turns false for good,
// every later step returns false or a null text, and the caller must read the text with
// QJsonDocument instead. A scanner never reads outside the bytes it was given.
//
// The caller walks the text: peek() at a value, then beginObject() and nextMember() until it
// returns false, or beginArray() and nextElement(), or readString(), or skipValue(); finally
// atEnd() to check that nothing but blanks follows the top-level value.
class JsonScanner
{
public:
    static constexpr int maximumDepth = 24;

    // The bytes must stay alive and unchanged while the scanner is used.
    JsonScanner(const char *data, int size);

    // False once the text was found to leave the subset.
    bool isHandled() const { return handled; }

    // Skips blanks and returns the next byte without taking it; -1 at the end of the text.
    int peek();
    // True when only blanks remain and the scanner is still handling the text.
    bool atEnd();

    // Takes the "{" of an object; false (and gives up) when the next value is not an object.
    bool beginObject();
    // Takes the next member's key and the colon after it, leaving the scanner at the member's
    // value, which the caller must then read or skip. The key is given as its raw bytes between
    // the quotation marks; escaped tells whether they hold an escape, in which case they are not
    // the key's text. False at the "}" that ends the object (taken) and when the scanner gives up.
    bool nextMember(const char *&key, int &keySize, bool &escaped);

    // Takes the "[" of an array; false (and gives up) when the next value is not an array.
    bool beginArray();
    // Leaves the scanner at the array's next element, which the caller must then read or skip.
    // False at the "]" that ends the array (taken) and when the scanner gives up.
    bool nextElement();

    // Takes the next value. When it is a string, gives its raw bytes between the quotation marks
    // (escaped: whether they hold an escape) and returns true; any other value is skipped and
    // gives false.
    bool readString(const char *&raw, int &rawSize, bool &escaped);
    // Takes the next value and returns what QJsonValue::toString() gives for it: the string's
    // text, non-null even when empty, for a string; a null text for any other value. Only the
    // first maximumSize units of a longer string are decoded and returned.
    QString stringValue(int maximumSize = std::numeric_limits<int>::max());
    // Takes the next value, whatever it is, nested values included.
    void skipValue();

    // The text of raw string bytes as readString gives them, or its first maximumSize units.
    static QString decode(const char *raw, int rawSize, bool escaped,
                          int maximumSize = std::numeric_limits<int>::max());

private:
    bool giveUp();
    bool scanString(const char *&raw, int &rawSize, bool &escaped);
    bool scanScalar();
    bool open(bool object);
    bool takeSeparator(char close, bool object);
    bool takeKey(const char *&key, int &keySize, bool &escaped);

    const char *position;
    const char *end;
    // Bit i set: the container at depth i + 1 is an object.
    quint32 objects = 0;
    int depth = 0;
    // Whether a value was completed in the innermost container, so that a comma must come next.
    bool afterValue = false;
    bool handled = true;
};

#endif // JSONSCANNER_H
