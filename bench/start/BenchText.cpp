/*
 * Formats and prints the benchmark's lines, times and table cells.
 */
#include "BenchText.h"

#include <cstdio>

const char *const BenchText::stageNames[stageCount]
    = { "discovery", "reading", "resolution", "selection", "ordering", "activation" };

void BenchText::say(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString BenchText::ms(qint64 nanoseconds)
{
    const double value = double(nanoseconds) / 1e6;
    // The unrounded value picks the decimals: 9.996 ms prints as 10.00, but 10 ms as 10.0.
    return QString::number(value, 'f', value < 10 ? 2 : 1);
}

QString BenchText::cell(const QString &text, int width)
{
    return text.rightJustified(width);
}
