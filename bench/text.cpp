// Text recognition speed and quality on a dense 1920x1080 screen, beside the `tesseract` program
// reading the same picture with its defaults. Error rates are character error rates against the
// known text; the screen's rates compare the words in sorted order, since the program reads column
// by column and we read row by row. The program is timed with its defaults (OpenMP threads inside
// the engine) and with one thread (OMP_THREAD_LIMIT=1), which is steadier on a loaded machine. The corpus rates cover the whole generated corpus (sentences at
// 9 to 24 px in light and dark themes, and the dense and sparse screens).

#include "../tests/support/TextCorpus.h"
#include "platform/TesseractRecognizer.h"
#include "text/TextReader.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Corpus {
    QTemporaryDir folder;
    std::vector<TextCorpus::Sample> samples;
    std::vector<QString> paths;
    TextCorpus::Sample dense;
    QString densePath;

    Corpus() {
        samples = TextCorpus::all();
        for (const auto& sample : samples) {
            paths.push_back(folder.filePath(sample.name + ".png"));
            sample.image.save(paths.back());
        }
        dense = TextCorpus::denseScreen();
        densePath = folder.filePath("screen.png");
        dense.image.save(densePath);
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

// The words of a text, sorted.
QString sortedWords(const QString& text) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QStringList words = text.split(space, Qt::SkipEmptyParts);
    words.sort();
    return words.join(' ');
}

double screenErrorRate(const QString& reading) {
    return TextCorpus::errorRate(sortedWords(corpus().dense.text), sortedWords(reading));
}

QString cli(const QString& path, bool oneThread) {
    QProcess process;
    if (oneThread) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
    }
    process.start(QStringLiteral("tesseract"), {path, QStringLiteral("stdout")});
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput());
}

template <class Read>
double corpusErrorRate(Read read) {
    double sum = 0;
    for (size_t i = 0; i < corpus().samples.size(); ++i)
        sum += TextCorpus::errorRate(corpus().samples[i].text, read(corpus().paths[i]));
    return sum / double(corpus().samples.size());
}

double seconds[4];

template <class Read>
void run(benchmark::State& state, Read read) {
    read(corpus().densePath);   // engines initialised before timing
    QString text;
    for (auto _ : state) text = read(corpus().densePath);
    state.counters["screen_cer"] = screenErrorRate(text);
    state.counters["corpus_cer"] = corpusErrorRate(read);
}

void BM_TesseractProgram(benchmark::State& state) {
    run(state, [](const QString& path) { return cli(path, false); });
}

void BM_TesseractProgramOneThread(benchmark::State& state) {
    run(state, [](const QString& path) { return cli(path, true); });
}

void BM_FastLevel(benchmark::State& state) {
    run(state, [](const QString& path) { return TextReader::read(path).result(); });
}

void BM_AccurateLevel(benchmark::State& state) {
    run(state, [](const QString& path) { return TextReader::readAccurately(path).result(); });
}

// Keeps each benchmark's mean wall time, to print the ratio at the end.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const double s = run.GetAdjustedRealTime() / 1000.0;   // unit: ms
            if (name.find("TesseractProgram/") != std::string::npos) seconds[0] = s;
            if (name.find("TesseractProgramOneThread") != std::string::npos) seconds[3] = s;
            if (name.find("FastLevel") != std::string::npos) seconds[1] = s;
            if (name.find("AccurateLevel") != std::string::npos) seconds[2] = s;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(BM_TesseractProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TesseractProgramOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FastLevel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_AccurateLevel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf("models: %s\n", qPrintable(TesseractRecognizer::systemDataFolder()));
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (seconds[0] > 0 && seconds[1] > 0)
        std::printf("fast level / tesseract program: %.2f (goal: at most 0.50)\n", seconds[1] / seconds[0]);
    if (seconds[3] > 0 && seconds[1] > 0)
        std::printf("fast level / tesseract program on one thread: %.2f\n", seconds[1] / seconds[3]);
    if (seconds[0] > 0 && seconds[2] > 0)
        std::printf("accurate level / tesseract program: %.2f\n", seconds[2] / seconds[0]);
    benchmark::Shutdown();
    return 0;
}
