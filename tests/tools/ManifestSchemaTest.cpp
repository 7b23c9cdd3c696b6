// The JSON Schema of a manifest, run by Python's jsonschema (Debian's python3-jsonschema), against
// the examples' manifests and against kvx check --strict on a table of manifests: what the schema
// accepts of a manifest's text, check accepts too, and the other way round.

#include "TestFiles.h"
#include "ToolRunner.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Validates each file given after the schema; prints "ok" or the first error, one line a file.
const char validator[] = R"(import json, sys
import jsonschema
schema = json.load(open(sys.argv[1], encoding='utf-8'))
jsonschema.Draft7Validator.check_schema(schema)
validator = jsonschema.Draft7Validator(schema)
for path in sys.argv[2:]:
    errors = list(validator.iter_errors(json.load(open(path, encoding='utf-8'))))
    print('ok' if not errors else 'error: ' + errors[0].message.replace('\n', ' '))
)";

// A Python that has jsonschema: KVX_PYTHON, the one on the path, or the system's.
QString python()
{
    // Tried in this order. An unset KVX_PYTHON or a path without python3 leaves an empty string
    // here, which the loop passes over.
    QStringList candidates { qEnvironmentVariable("KVX_PYTHON"),
                             QStandardPaths::findExecutable(QStringLiteral("python3")),
                             QStringLiteral("/usr/bin/python3") };
    for (const QString &candidate : candidates) {
        // The candidate is tested as a file, so KVX_PYTHON has to hold a path: a bare command name
        // would be looked for in the current directory.
        if (candidate.isEmpty() || !QFileInfo(candidate).isExecutable())
            continue;
        // Python exits with a nonzero code when the import fails, so an interpreter without the
        // module, such as one from a virtual environment first on the path, gives way to the next
        // candidate.
        const ToolResult probe
            = runProgram(candidate, { QStringLiteral("-c"), QStringLiteral("import jsonschema") });
        if (probe.exitCode == 0)
            return candidate;
    }
    // The empty string is what REQUIRE_JSONSCHEMA tests for to skip.
    return QString();
}

// One line of the validator's output per manifest; empty when it could not run at all.
QStringList validate(const QStringList &manifests)
{
    const TestFolder folder;
    const QString script = folder.write(QStringLiteral("validate.py"), validator);
    // The script takes the schema as its first argument and the manifests after it, so the
    // verdicts come out in the order of the list. python() has to find an interpreter here, which
    // is why the tests call REQUIRE_JSONSCHEMA first.
    const ToolResult result = runProgram(
        python(), QStringList { script, QStringLiteral(KVX_MANIFEST_SCHEMA) } + manifests);
    // An ASSERT cannot be used in a function that returns a value, so a failed run is only
    // recorded here; the callers stop when the number of verdicts does not match.
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    // The output ends in a newline: "ok\nok\n" splits into three parts, and dropping the empty
    // last one leaves two verdicts.
    return QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in, and
// that has to be the test itself.
#define REQUIRE_JSONSCHEMA()                                                                       \
    if (python().isEmpty())                                                                        \
    GTEST_SKIP() << "no Python with jsonschema (Debian's python3-jsonschema; or set KVX_PYTHON): " \
                    "the schema is not run"

// The manifests the examples install, the encrypted one as the plain text it is made from.
TEST(ManifestSchema, AcceptsTheExamplesManifests)
{
    REQUIRE_JSONSCHEMA();
    QStringList manifests;
    QDirIterator it(QStringLiteral(KVX_EXAMPLE_MANIFESTS), { QStringLiteral("*.manifest") },
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // A manifest directly in a folder named vault is left out: json.load would raise on text
        // that is not JSON and end the script before the files after it got a verdict.
        if (!QFileInfo(path).path().endsWith(QLatin1String("/vault")))
            manifests << path;
    }
    manifests << QStringLiteral(KVX_EXAMPLE_VAULT_PLAIN);
    // The plain vault manifest is added unconditionally, so a list of one means that the search
    // found nothing.
    if (manifests.size() < 2)
        GTEST_SKIP() << "the examples are not built here: " << KVX_EXAMPLE_MANIFESTS;
    const QStringList verdicts = validate(manifests);
    // Has to stop the test on a mismatch, since the loop reads verdicts by the manifests' indexes.
    ASSERT_EQ(verdicts.size(), manifests.size());
    for (int i = 0; i < manifests.size(); ++i)
        EXPECT_EQ(verdicts.at(i).toStdString(), "ok") << qPrintable(manifests.at(i));
}

// The same verdict as kvx check --strict on the manifest's text, with the library it names
// installed beside it.
TEST(ManifestSchema, AgreesWithStrictCheck)
{
    REQUIRE_JSONSCHEMA();
    struct Case
    {
        const char *title;
        QByteArray json;
        // The verdict expected of both the schema and the tool.
        bool accepted;
    };
    // The members of a valid manifest without the braces, which the lambda below adds. What is
    // passed to it is empty or begins with a comma, so that the result stays valid JSON.
    const QByteArray head
        = R"("Bundle Name": "A", "Bundle Version": "1.0.0.0", "BundleType": "onlyLoad", "LoadDLL": ["lib.so"])";
    const auto with = [&head](const QByteArray &more) { return "{" + head + more + "}"; };
    // The dependencies' key is "Dependencise" in the accepted case, and the usual spelling is
    // among the rejected ones. A rejected case departs from a valid manifest in one point, so its
    // verdict can be traced to that point.
    const QList<Case> cases = {
        { "the keys the reader takes", with(""), true },
        { "a type in another case, a schema for editors",
          R"({"$schema": "kvx-manifest.schema.json", "Bundle Name": "A", "Bundle Version": "1..0.~", "BundleType": "ONLYLOAD", "LoadDLL": ["lib.so"]})",
          true },
        { "dependencies of both kinds",
          with(
              R"(, "Dependencise": [{"Bundle Name": "B", "Bundle Version": "2.~.~.~"}, {"Bundle Name": "C", "Bundle Version": "~.~.~.~", "type": "optional"}])"),
          true },
        { "the natural spelling of the dependencies' key",
          with(R"(, "Dependencies": [{"Bundle Name": "B", "Bundle Version": "2.~.~.~"}])"), false },
        { "a misspelt key", with(R"(, "Descripton": "x")"), false },
        { "a key in another case", with(R"(, "bundletype": "onlyLoad")"), false },
        { "a pattern whose later fields do not count",
          with(R"(, "Dependencise": [{"Bundle Name": "B", "Bundle Version": "1.2.~.~"}])"), false },
        { "a full version as a pattern",
          with(R"(, "Dependencise": [{"Bundle Name": "B", "Bundle Version": "1.0.0.0"}])"), false },
        { "a dependency without a pattern", with(R"(, "Dependencise": [{"Bundle Name": "B"}])"),
          false },
        { "a dependency kind that is neither",
          with(
              R"(, "Dependencise": [{"Bundle Name": "B", "Bundle Version": "1.~.~.~", "type": "Requird"}])"),
          false },
        { "a key in a dependency the reader does not take",
          with(
              R"(, "Dependencise": [{"Bundle Name": "B", "Bundle Version": "1.~.~.~", "kind": "Optional"}])"),
          false },
        { "a version of three fields",
          R"({"Bundle Name": "A", "Bundle Version": "1.0.0", "BundleType": "onlyLoad", "LoadDLL": ["lib.so"]})",
          false },
        { "no type", R"({"Bundle Name": "A", "Bundle Version": "1.0.0.0", "LoadDLL": ["lib.so"]})",
          false },
        { "a library from outside the bundle's folder",
          R"({"Bundle Name": "A", "Bundle Version": "1.0.0.0", "BundleType": "onlyLoad", "LoadDLL": ["lib.so", "../lib.so"]})",
          false },
        { "an absolute library",
          R"({"Bundle Name": "A", "Bundle Version": "1.0.0.0", "BundleType": "onlyLoad", "LoadDLL": ["/lib.so"]})",
          false },
        { "a library that is not a file name",
          R"({"Bundle Name": "A", "Bundle Version": "1.0.0.0", "BundleType": "onlyLoad", "LoadDLL": ["lib.so", 5]})",
          false },
    };
    const TestFolder folder;
    // This copy lies one folder above the manifests, so "../lib.so" names a file that exists and
    // its case is rejected for the path, not for a missing library.
    folder.write(QStringLiteral("lib.so"), "x");
    QStringList manifests;
    // The file's number is the case's index: m0.manifest holds the first case, and the list keeps
    // the table's order for the comparison below.
    for (int i = 0; i < cases.size(); ++i)
        manifests << folder.write(QStringLiteral("b/m%1.manifest").arg(i), cases.at(i).json);
    // The library that "lib.so" names for the manifests in b; the accepted cases expect a one-byte
    // file to be enough for check.
    folder.write(QStringLiteral("b/lib.so"), "x");
    // One Python process judges all the manifests, while the tool is started once for each in the
    // loop.
    const QStringList verdicts = validate(manifests);
    ASSERT_EQ(verdicts.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases.at(i).title);
        // Anything but "ok" counts as a rejection; the validator's message is printed only when
        // the expectation fails.
        EXPECT_EQ(verdicts.at(i) == QLatin1String("ok"), cases.at(i).accepted)
            << qPrintable(verdicts.at(i));
        const ToolResult check
            = runKvx({ QStringLiteral("check"), QStringLiteral("--strict"), manifests.at(i) });
        // Any nonzero exit code counts as a rejection, whatever its cause, so the tool's output is
        // printed on a mismatch to tell the causes apart.
        EXPECT_EQ(check.exitCode == 0, cases.at(i).accepted) << check.out.constData();
    }
}

} // namespace
