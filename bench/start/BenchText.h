#ifndef BENCHTEXT_H
#define BENCHTEXT_H

#include <QString>
#include <QtGlobal>

// What the parent and the child processes of the benchmark print, and how.
namespace BenchText {

// The stages of a start, in the order a start runs them; also the keys of their times.
constexpr int stageCount = 6;
extern const char *const stageNames[stageCount];

// Prints one line on the standard output at once: the parent reads the child's lines as they
// come, to know which stage a child that hangs was in.
void say(const QString &line);
// Nanoseconds as milliseconds, with two decimals below 10 ms and one above.
QString ms(qint64 nanoseconds);
// Right-aligned in a column of the width.
QString cell(const QString &text, int width);

} // namespace BenchText

#endif // BENCHTEXT_H
