// A Qt Test main that can run one share of a long test class, so that ctest runs it as
// several shorter tests side by side. With TARSEL_TEST_SHARD=k/n in the environment, the
// class's test functions k, k+n, k+2n, ... (from 1, in declaration order) run, each with
// all its data rows; without it everything runs, as with QTEST_MAIN.
#pragma once

#include <QMetaMethod>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

namespace ShardedTest {

inline bool isTestFunction(const QMetaMethod &method)
{
    static const QStringList fixtures{QStringLiteral("initTestCase"), QStringLiteral("cleanupTestCase"),
                                      QStringLiteral("init"), QStringLiteral("cleanup")};
    const QString name = QString::fromLatin1(method.name());
    return method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Private
        && method.parameterCount() == 0 && !fixtures.contains(name)
        && !name.endsWith(QLatin1String("_data"));
}

// The command line, with the shard's functions added when the environment names one.
inline QStringList arguments(QStringList arguments, const QObject &test)
{
    static const QRegularExpression shard(QStringLiteral("^(\\d+)/(\\d+)$"));
    const QRegularExpressionMatch m = shard.match(qEnvironmentVariable("TARSEL_TEST_SHARD"));
    const int count = m.hasMatch() ? m.captured(2).toInt() : 0;
    const int index = m.hasMatch() ? m.captured(1).toInt() - 1 : 0;
    if (count < 1 || index < 0 || index >= count)
        return arguments;
    const QMetaObject &meta = *test.metaObject();
    int position = 0;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (isTestFunction(method) && position++ % count == index)
            arguments << QString::fromLatin1(method.name());
    }
    return arguments;
}

} // namespace ShardedTest

#define TARSEL_SHARDED_TEST_MAIN(TestObject)                                                  \
    int main(int argc, char *argv[])                                                        \
    {                                                                                       \
        QTEST_MAIN_SETUP()                                                                  \
        TestObject tc;                                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                                          \
        return QTest::qExec(&tc, ShardedTest::arguments(app.arguments(), tc));              \
    }
