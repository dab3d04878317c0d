// The router's bounds: its threads, and the Link uploads in flight, with the rest waiting their
// turn without a thread or a descriptor; against a real bucket address that never answers.
#include "DeliveryPrint.h"
#include "Latch.h"
#include "Loopback.h"
#include "MemoryPasteboard.h"
#include "MemorySecretStore.h"
#include "TestEnv.h"

#include "delivery/Router.h"
#include "delivery/RouterPool.h"
#include "records/Keychain.h"
#include "records/Paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int generousMs = 120000;
using Lane = RouterPool::Lane;

bool until(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(generousMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

int openDescriptors() {
    return int(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size());
}

} // namespace

// However many jobs come, no more than maxThreads threads run them; the rest wait and all end.
TEST(RouterPoolBounds, ThreadsAreBoundedAndEveryJobRuns) {
    constexpr int jobs = RouterPool::maxThreads * 3;
    auto latch = std::make_shared<Latch>();
    auto finished = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < jobs; ++i)
        RouterPool::shared().start([latch, finished] {
            latch->wait();
            ++*finished;
        });
    ASSERT_TRUE(until([] { return RouterPool::shared().running(Lane::general) == RouterPool::maxThreads; }));
    EXPECT_LE(RouterPool::shared().threads(), RouterPool::maxThreads);
    EXPECT_EQ(RouterPool::shared().queued(), jobs - RouterPool::maxThreads);
    latch->open();
    EXPECT_TRUE(until([&] { return finished->load() == jobs; }));
    EXPECT_LE(RouterPool::shared().threads(), RouterPool::maxThreads);
}

// Link jobs beyond their bound wait; other destinations' jobs go past them.
TEST(RouterPoolBounds, LinkUploadsAreBoundedWithoutHoldingUpOthers) {
    auto links = std::make_shared<Latch>();
    auto linksDone = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 10; ++i)
        RouterPool::shared().start(
            [links, linksDone] {
                links->wait();
                ++*linksDone;
            },
            Lane::link);
    ASSERT_TRUE(until([] { return RouterPool::shared().running(Lane::link) == RouterPool::linkUploads; }));
    auto othersDone = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 3; ++i)
        RouterPool::shared().start([othersDone] { ++*othersDone; });
    EXPECT_TRUE(until([&] { return othersDone->load() == 3; }));
    EXPECT_EQ(RouterPool::shared().running(Lane::link), RouterPool::linkUploads);
    EXPECT_EQ(linksDone->load(), 0);
    links->open();
    EXPECT_TRUE(until([&] { return linksDone->load() == 10; }));
}

namespace {

// A bucket address that accepts connections and never answers; close() ends every connection and
// refuses new ones.
class SilentBucket {
public:
    SilentBucket() {
        m_listener = Loopback::listening(&port);
        if (m_listener < 0) return;
        m_accepting = std::thread([this] {
            for (;;) {
                const int fd = ::accept(m_listener, nullptr, nullptr);
                if (fd < 0) return;
                std::lock_guard lock(m_lock);
                m_connections.push_back(fd);
            }
        });
    }
    ~SilentBucket() { close(); }

    int accepted() {
        std::lock_guard lock(m_lock);
        return int(m_connections.size());
    }
    void close() {
        if (m_listener >= 0) {
            ::shutdown(m_listener, SHUT_RDWR);
            ::close(m_listener);
            m_listener = -1;
        }
        if (m_accepting.joinable()) m_accepting.join();
        std::lock_guard lock(m_lock);
        for (int fd : m_connections)
            ::close(fd);
        m_connections.clear();
    }

    int port = 0;

private:
    int m_listener = -1;
    std::thread m_accepting;
    std::mutex m_lock;
    std::vector<int> m_connections;
};

class RouterLinkBounds : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        store = std::make_shared<MemorySecretStore>();
        SecretStore::setCurrent(store);
        ASSERT_TRUE(Keychain::write(Keychain::linkSecret, "secret"));
    }
    void TearDown() override {
        SecretStore::setCurrent(nullptr);
        TempFolders::TearDown();
    }
    std::shared_ptr<MemorySecretStore> store;
    MemoryPasteboard board;
};

} // namespace

// Many shots for a bucket that never answers: four uploads wait on it, the rest wait their turn
// holding no connection, no file and no thread; when the bucket goes away, every one ends.
TEST_F(RouterLinkBounds, ABucketThatNeverAnswersHoldsOnlyTheBoundedUploads) {
    SilentBucket bucket;
    ASSERT_GT(bucket.port, 0);
    AppSettings settings;
    settings.link.endpoint = QString("http://127.0.0.1:%1").arg(bucket.port);
    settings.link.bucket = "shots";
    settings.link.accessKeyID = "AKID";
    settings.link.publicBaseURL = "https://cdn.example.com";

    constexpr int shots = 40;
    ASSERT_TRUE(QDir().mkpath(inbox()));
    std::vector<Shot> list;
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int i = 0; i < shots; ++i) {
        const QString path = inbox() + QString("/Shot %1.png").arg(i);
        ASSERT_TRUE(image.save(path));
        list.push_back(*Shot::read(path));
    }

    const int before = openDescriptors();
    QObject context;
    int finished = 0;
    for (const Shot& shot : list)
        Router::deliver(shot, {DestinationKind::link}, settings, &context,
                        [&](QList<Delivery>) { ++finished; });
    ASSERT_TRUE(until([&] { return bucket.accepted() == RouterPool::linkUploads; }));
    ASSERT_TRUE(until([] { return RouterPool::shared().queued() >= shots - RouterPool::linkUploads; }));
    EXPECT_EQ(RouterPool::shared().running(Lane::link), RouterPool::linkUploads);
    EXPECT_EQ(bucket.accepted(), RouterPool::linkUploads);
    // Each upload in flight holds its connection (both ends here), its file and its transfer's
    // wake-up descriptors; the waiting ones hold none.
    EXPECT_LT(openDescriptors() - before, 8 * RouterPool::linkUploads);
    EXPECT_LE(RouterPool::shared().threads(), RouterPool::maxThreads);

    bucket.close();
    EXPECT_TRUE(until([&] { return finished == shots; }));
}
