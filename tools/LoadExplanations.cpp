// The explainer's words for what activation met: a library that failed to load or would, a call
// into a bundle's code that threw, a start whose process ended early.
#include "StartExplainer.h"

#include "EarlyEnd.h"

using EarlyEnd::callName;
using EarlyEnd::runningCall;
using StartText::label;
using StartText::quoted;

// Takes the error text recorded under the bundle's position in the start order if there is one,
// and otherwise falls back to general words, so the caller gets a non-empty reason even when no
// error was noted for the bundle.
QString StartExplainer::loadFailure(const Bundle *bundle) const
{
    const auto known = loadErrors.constFind(bundle->getPosition());
    if (known != loadErrors.constEnd())
        return known.value();
    // The fallback speaks of "a library" for an OnlyLoad bundle and of "its library" for the rest.
    return bundle->getType() == OnlyLoad ? QStringLiteral("a library failed to load")
                                         : QStringLiteral("its library failed to load");
}

namespace {

// The word fits the phrase "it has no ... header" in predictedFailure; a format without a name of
// its own gives "library" there, so the sentence still reads.
QString formatName(LibraryImage::Format format)
{
    switch (format) {
    case LibraryImage::Elf:
        return QStringLiteral("ELF");
    case LibraryImage::Pe:
        return QStringLiteral("PE");
    case LibraryImage::MachO:
        return QStringLiteral("Mach-O");
    default:
        return QStringLiteral("library");
    }
}

} // namespace

// What a call into the bundle's code threw.
QString StartExplainer::callFailure(const CallFailure &failure) const
{
    // "getbundle" is the function the library itself exports, called before there is an activator,
    // so it is named alone; any other call is put down to the activator, under the name callName
    // gives it.
    const QString call = failure.site.call == ForeignCall::GetBundle
        ? QStringLiteral("its \"getbundle\"")
        : QStringLiteral("its activator's %1").arg(callName(failure.site.call));
    // Only a std::exception brings a text of its own; for anything else thrown, failure.what is
    // left out.
    if (!failure.standard)
        return call + QStringLiteral(" threw an exception that is no std::exception");
    return call + QStringLiteral(" threw a std::exception: ") + failure.what;
}

// For a start whose process ended early, what became of a bundle of the start order: the one
// whose code was running, those it never reached, those loaded but never started; an empty text
// for a bundle that activation was done with before the end.
QString StartExplainer::endReason(const Bundle *bundle) const
{
    // The position is the key shared by end->bundle, outcome.byPosition and outcome.activators.
    // The end must be known here, since it is dereferenced without a test.
    const int row = bundle->getPosition();
    if (row == end->bundle)
        return QStringLiteral("the start ended here, in %1: %2")
            .arg(runningCall(*end, bundle), end->how);
    // A negative end->bundle means that no bundle's code was running, so there is no culprit to
    // name and byPosition must not be indexed with it.
    const QString where = end->bundle >= 0
        ? QStringLiteral("the start ended before, in %1")
              .arg(label(outcome.byPosition[size_t(end->bundle)]))
        : QStringLiteral("the start ended before");
    // Still Resolved means that activation had not come to this bundle's library when the process
    // ended.
    if (bundle->getState() == Resolved)
        return QStringLiteral("not reached: ") + where;
    // An Initialized bundle counts as unstarted only if it has an activator. Without one there was
    // nothing to start, so it was finished and gets the empty text below.
    if (bundle->getState() == Initialized && outcome.activators.value(row))
        return QStringLiteral("loaded and initialised, not started: ") + where;
    return QString();
}

// Why a dry run expects the library not to load, or not to serve.
QString StartExplainer::predictedFailure(const LoadPrediction &prediction,
                                         const Bundle *bundle) const
{
    using LibraryVerdict::Finding;
    // The verdict holds the finding and what was read from the file; the prediction adds which of
    // the bundle's libraries it concerns and the path looked at.
    const LibraryVerdict::Verdict &verdict = prediction.verdict;
    const LibraryImage &image = verdict.image;
    // Opens the sentence for the findings about a file that exists; Missing builds its own,
    // because it may have two paths to name.
    const QString library
        = QStringLiteral("library %1 (%2)")
              .arg(quoted(bundle->getLibraries().value(prediction.library)), prediction.path);
    QString why;
    switch (verdict.finding) {
    case Finding::Missing:
        // A non-empty candidate is a second path that holds no file either, so both are named;
        // otherwise only the one path is.
        why = prediction.candidate.isEmpty()
            ? QStringLiteral("library %1 is missing: there is no file %2")
                  .arg(quoted(bundle->getLibraries().value(prediction.library)), prediction.path)
            : QStringLiteral("library %1 is missing: there is no file %2, nor %3")
                  .arg(quoted(bundle->getLibraries().value(prediction.library)), prediction.path,
                       prediction.candidate);
        break;
    case Finding::NotAFile:
        why = library + QStringLiteral(" is not a file");
        break;
    case Finding::Unreadable:
        why = library + QStringLiteral(" cannot be read");
        break;
    case Finding::NotALibrary:
        why = library
            + QStringLiteral(" is not a shared library for this system: it has no %1 header")
                  .arg(formatName(image.format));
        break;
    case Finding::OtherArchitecture:
        // A file with slices holds several builds, so all of them are listed; without slices there
        // is one machine to name. The bits go in first and fill %1, then the pair fills %2 and %3:
        // 32 bits gives "is built for 32-bit", followed by the machine and this process.
        why = library
            + (image.slices.isEmpty()
                   ? QStringLiteral(" is built for %1-bit %2, and this process is %3")
                         .arg(image.bits)
                         .arg(image.machineName, verdict.thisProcess)
                   : QStringLiteral(" holds builds for %1 only, and this process is %2")
                         .arg(image.slices.join(QStringLiteral(", ")), verdict.thisProcess));
        break;
    case Finding::NotShared:
        // A program gets its own words, as it is easily mistaken for a library; any other kind
        // that is not shared falls under the general ones.
        why = library
            + (image.kind == LibraryImage::Executable
                   ? QStringLiteral(" is a program, not a shared library")
                   : QStringLiteral(" is not a shared library (an object file or the like)"));
        break;
    case Finding::Damaged:
        why = library + QStringLiteral(" is damaged: ") + image.damage;
        break;
    case Finding::OtherQt:
        // The first number comes from the library, the second is the major version of the Qt
        // headers this code is compiled with.
        why = library
            + QStringLiteral(" is built for Qt %1, and this framework runs Qt %2; it is refused "
                             "before it is loaded")
                  .arg(verdict.qtMajor)
                  .arg(QT_VERSION_MAJOR);
        break;
    case Finding::DependencyMissing:
        why = library
            + QStringLiteral(" needs %1, which the loader would not find: it is neither where the "
                             "library's own run path points nor in the loader's search path")
                  .arg(quoted(verdict.dependency));
        break;
    // Here the file itself is a loadable library; what it lacks is the function through which the
    // bundle would hand over its activator.
    case Finding::NoEntryPoint:
        why = library
            + QStringLiteral(" exports no \"getbundle\": the bundle would stay Initialized, "
                             "without an activator");
        break;
    // Returns before the common prefix is added, so an empty text tells the caller that no trouble
    // is expected.
    case Finding::None:
        return QString();
    }
    return QStringLiteral("would fail to load: ") + why;
}
