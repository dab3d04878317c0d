// Sending a report to a real HTTPS server on 127.0.0.1 whose certificate is made at test time and
// trusted through the HTTP session's certificate-authority setting of this test only.
#include "LocalHttps.h"
#include "Loopback.h"
#include "ReportFixture.h"

#include "platform/HttpSession.h"
#include "platform/ThreadsAtExit.h"
#include "records/FlightRecorder.h"
#include "reports/ReportBuilder.h"
#include "reports/ReportFacts.h"
#include "reports/ReportRequest.h"

#include <QFileInfo>

using ReportProblem::Model;
using ReportProblem::Phase;

namespace {

const QString savedName = "Vantrel-report-2026-01-31-0942.txt";

class ReportSend : public ReportFixture {
protected:
    void SetUp() override {
        ReportFixture::SetUp();
        ASSERT_TRUE(LocalHttps::Certificate::shared().ok) << "openssl could not make a certificate";
        session.setCertificateAuthorities(LocalHttps::Certificate::shared().certificatePath);
    }

    // A model whose requests go to `endpoint` through this test's session.
    std::shared_ptr<Model> sender(const QUrl& endpoint, long limitSeconds = 20) {
        ReportProblem::Config c = config();
        c.endpoint = endpoint;
        ReportProblem::Services s = services();
        s.http = &session;
        s.limitSeconds = limitSeconds;
        auto m = Model::create(c, {}, s);
        m->setText("  The card never appeared.\n");
        return m;
    }

    // Sends and waits for the outcome.
    Phase sendAndWait(const std::shared_ptr<Model>& m) {
        m->send();
        EXPECT_TRUE(LocalHttps::until([&] { return m->phase().kind != Phase::Kind::sending; }));
        return m->phase();
    }

    // The outcome of a failed request: the reason, the Desktop file, the draft and the record.
    void expectSaved(const std::shared_ptr<Model>& m, const QString& reason) {
        EXPECT_EQ(m->phase(), Phase::saved(desktop() + "/" + savedName, reason));
        EXPECT_EQ(desktopFiles(), QStringList{savedName});
        EXPECT_EQ(QString::fromUtf8(TestFiles::read(desktop() + "/" + savedName)), m->reportText());
        EXPECT_EQ(ReportProblem::draft(), "");
        EXPECT_EQ(records.last(), "report not sent (" + reason + "); saved " + savedName);
    }

    HttpSession session;
};

struct AnswerCase {
    const char* what;
    LocalHttps::Reply reply;
    std::optional<QString> id; // sent with this identifier, else saved with `reason`
    QString reason;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.what;
}

class ReportAnswers : public ReportSend, public ::testing::WithParamInterface<AnswerCase> {};

} // namespace

TEST_P(ReportAnswers, EachAnswerGivesItsPhaseAndSentence) {
    const AnswerCase& c = GetParam();
    LocalHttps::Server server(c.reply);
    ASSERT_TRUE(server.start());
    const auto m = sender(server.url());
    ReportProblem::draft() = m->text();
    sendAndWait(m);

    // Exactly one request, as the kit writes it, with the token in its header only.
    ASSERT_EQ(server.received.size(), 1);
    const LocalHttps::Received& r = server.received.first();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/report");
    EXPECT_EQ(r.headers.value("content-type"), "application/json");
    EXPECT_EQ(r.headers.value("x-ov-app-token"), token.toUtf8());
    EXPECT_EQ(r.body, ReportProblem::Builder::body("The card never appeared.", "Vantrel",
                                                   "0b0e2c8c-5b7a-4f43-9c39-1b2f4a7d5e01", diagnostics,
                                                   ReportProblem::Facts::current()));
    EXPECT_EQ(records.first(), "sending report");

    if (c.id) {
        EXPECT_EQ(m->phase(), Phase::sent(*c.id));
        EXPECT_EQ(records, (QStringList{"sending report", "report sent as " + *c.id}));
        EXPECT_EQ(ReportProblem::draft(), "");
        EXPECT_TRUE(desktopFiles().isEmpty());
    } else {
        expectSaved(m, c.reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Server, ReportAnswers,
    ::testing::Values(
        AnswerCase{"201 with a text id is sent", {201, R"({"id":"R-2026-0131-7"})"}, "R-2026-0131-7", {}},
        AnswerCase{"200 with a numeric id", {200, R"({"id":42})"}, std::nullopt, "Orvane answered 200."},
        AnswerCase{"500 with an error",
                   {500, R"({"error":"the database is down"})"},
                   std::nullopt,
                   "Orvane said: the database is down."},
        AnswerCase{"404 web page",
                   {404, "<html><body><h1>Not Found</h1></body></html>", "text/html"},
                   std::nullopt,
                   "Orvane answered 404."},
        AnswerCase{"302 is not followed and its body not read",
                   {302,
                    R"({"error":"moved","id":"x"})",
                    "application/json",
                    {{"Location", "https://127.0.0.1:9/elsewhere"}}},
                   std::nullopt,
                   "Orvane answered 302."},
        AnswerCase{"2xx with an error but no id",
                   {200, R"({"error":"try later"})"},
                   std::nullopt,
                   "Orvane said: try later."},
        // A service that puts a whole page into its error is quoted by a sentence's length only.
        AnswerCase{"500 with 5,000 characters of markup as its error",
                   {500, "{\"error\":\"<div class=\\\"trace\\\">\\n  " + QByteArray(4980, 'x') + "</div>\"}"},
                   std::nullopt,
                   "Orvane said: <div class=\"trace\"> " + QString(ReportProblem::Request::errorLength - 21, 'x') +
                       QChar(0x2026) + "."},
        AnswerCase{"an error of blanks only", {500, R"({"error":" \n\t "})"}, std::nullopt, "Orvane answered 500."}));

// The service's error text as a reason carries it: white space folded, a sentence's length at most,
// never cut inside a character a reader sees as one.
TEST(ReportReason, TheServicesErrorIsShortenedToASentence) {
    using ReportProblem::Request::errorLength;
    using ReportProblem::Request::shortened;
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"); // 👨‍👩‍👧
    const QString ellipsis(QChar(0x2026));
    const struct {
        QString error;
        QString reason;
    } cases[] = {
        {"try later", "try later"},
        {"  the\r\n\tdatabase\u0007  is   down \n", "the database is down"},
        {QString(errorLength, 'a'), QString(errorLength, 'a')},
        {QString(errorLength + 1, 'a'), QString(errorLength - 1, 'a') + ellipsis},
        {QString(100000, 'b'), QString(errorLength - 1, 'b') + ellipsis},
        // The family's eight code units would straddle the cut: it goes whole.
        {QString(errorLength - 4, 'c') + family + "d", QString(errorLength - 4, 'c') + ellipsis},
        {QString(errorLength - 2, 'e') + "  " + QString(10, 'f'), QString(errorLength - 2, 'e') + ellipsis},
        {" \n ", ""},
    };
    for (const auto& c : cases) {
        const QString got = shortened(c.error);
        EXPECT_EQ(got, c.reason) << c.error.left(60).toStdString();
        EXPECT_LE(got.size(), errorLength);
    }
}

TEST_F(ReportSend, ClosedPortCouldNotConnect) {
    const int port = Loopback::closedPort();
    ASSERT_GT(port, 0);
    const auto m = sender(QUrl("https://127.0.0.1:" + QString::number(port) + "/report"));
    sendAndWait(m);
    expectSaved(m, "Could not reach Orvane (Could not connect to the server.).");
}

// The limit is an idle limit: a server that takes the request and says nothing fails after it.
TEST_F(ReportSend, SilentServerHitsTheLimit) {
    LocalHttps::Server server(LocalHttps::Reply::silence());
    ASSERT_TRUE(server.start());
    const auto m = sender(server.url(), 1);
    sendAndWait(m);
    EXPECT_EQ(server.received.size(), 1);
    expectSaved(m, "Could not reach Orvane (The request timed out.).");
}

// A listener that never even finishes the TLS handshake fails on the same limit.
TEST_F(ReportSend, ListenerWithoutHandshakeHitsTheLimit) {
    int port = 0;
    const int listener = Loopback::listening(&port);
    ASSERT_GE(listener, 0);
    const auto m = sender(QUrl("https://127.0.0.1:" + QString::number(port) + "/report"), 1);
    sendAndWait(m);
    ::close(listener);
    expectSaved(m, "Could not reach Orvane (The request timed out.).");
}

// The test's certificate is trusted only by the session that was told so.
TEST_F(ReportSend, TheSystemsTrustDoesNotCoverTheTestCertificate) {
    LocalHttps::Server server({201, R"({"id":"never"})"});
    ASSERT_TRUE(server.start());
    ReportProblem::Config c = config();
    c.endpoint = server.url();
    ReportProblem::Services s = services();
    s.http = nullptr; // the process's shared session, with the system's authorities
    const auto m = Model::create(c, "The card never appeared.", s);
    sendAndWait(m);
    EXPECT_TRUE(server.received.isEmpty());
    expectSaved(m, "Could not reach Orvane (An SSL error has occurred and a secure connection to the server "
                   "cannot be made.).");
}

TEST_F(ReportSend, OnlyHttpsIsReached) {
    LocalHttps::Server server({201, R"({"id":"never"})"});
    ASSERT_TRUE(server.start());
    const auto m = sender(QUrl("http://127.0.0.1:" + QString::number(server.serverPort()) + "/report"));
    sendAndWait(m);
    EXPECT_TRUE(server.received.isEmpty());
    expectSaved(m, "Could not reach Orvane (unsupported URL).");
}

// Without a token nothing is attempted; the report is kept on the Desktop like after any failure.
TEST_F(ReportSend, NoTokenSendsNothing) {
    LocalHttps::Server server({201, R"({"id":"never"})"});
    ASSERT_TRUE(server.start());
    for (const QString& bad : {QString(), QString(token + "\r\nX-Other: 1")}) {
        QDir(desktop()).removeRecursively();
        records.clear();
        ReportProblem::Config c = config();
        c.endpoint = server.url();
        c.appToken = bad;
        ReportProblem::Services s = services();
        s.http = &session;
        const auto m = Model::create(c, "The card never appeared.", s);
        m->send();
        EXPECT_TRUE(server.received.isEmpty());
        EXPECT_FALSE(records.contains("sending report"));
        expectSaved(m, "Nothing was sent: this copy of Vantrel has no report token, so it cannot send reports "
                       "over the internet.");
    }
}

// A failure with a Desktop that takes no file keeps the text and says so; Try Again returns to it.
TEST_F(ReportSend, FailureWithoutADesktopKeepsTheText) {
    ASSERT_TRUE(TestFiles::write(desktop(), "a file where the Desktop folder should be"));
    const auto m = sender(QUrl("https://127.0.0.1:" + QString::number(Loopback::closedPort()) + "/report"));
    sendAndWait(m);
    const QString reason = "Could not reach Orvane (Could not connect to the server.).";
    EXPECT_EQ(
        m->phase(),
        Phase::failed(
            reason + " Vantrel could not write a file to your Desktop either, so the report was not saved."));
    EXPECT_EQ(records.last(), "report not sent (" + reason + "); saved nothing");
    EXPECT_EQ(ReportProblem::draft(), m->text());
    m->tryAgain();
    EXPECT_EQ(m->phase(), Phase::writing());
    EXPECT_EQ(m->text(), "  The card never appeared.\n");
}

// The token travels in its header and nowhere else: not in the body, the Desktop file, the records,
// the phase or the event log.
TEST_F(ReportSend, TheTokenStaysInItsHeader) {
    LocalHttps::Server server({500, R"({"error":"no"})"});
    ASSERT_TRUE(server.start());
    ReportProblem::Config c = config();
    c.endpoint = server.url();
    c.record = [this](const QString& what) {
        records << what;
        FlightRecorder::shared().record("report", {{"what", what}});
    };
    ReportProblem::Services s = services();
    s.http = &session;
    const auto m = Model::create(c, "The card never appeared.", s);
    sendAndWait(m);
    ASSERT_EQ(server.received.size(), 1);
    EXPECT_EQ(server.received.first().headers.value("x-ov-app-token"), token.toUtf8());
    EXPECT_FALSE(server.received.first().body.contains(token.toUtf8()));
    EXPECT_FALSE(TestFiles::read(desktop() + "/" + savedName).contains(token.toUtf8()));
    EXPECT_FALSE(records.join("\n").contains(token));
    EXPECT_FALSE(m->phase().text.contains(token) || m->phase().reason.contains(token));
    EXPECT_FALSE(m->reportText().contains(token));
    FlightRecorder::shared().flush();
    const QByteArray log = TestFiles::read(support() + "/diagnostics.jsonl");
    EXPECT_TRUE(log.contains("report not sent"));
    EXPECT_FALSE(log.contains(token.toUtf8()));
}

// A report still on its way at the application's exit: its sending is one of the threads the exit
// ends and waits for, so it never outlasts the model that waits for its answer.
TEST_F(ReportSend, ASendingUnderWayEndsAtTheExit) {
    ASSERT_TRUE(ThreadsAtExit::end(30000));
    LocalHttps::Server server(LocalHttps::Reply::silence());
    ASSERT_TRUE(server.start());
    const auto m = sender(server.url(), 600);
    m->send();
    ASSERT_TRUE(LocalHttps::until([&] { return server.received.size() == 1; }));
    EXPECT_GE(ThreadsAtExit::running(), 1) << "the exit does not know of the sending";
    EXPECT_TRUE(ThreadsAtExit::end(30000));
    EXPECT_EQ(ThreadsAtExit::running(), 0);
    EXPECT_TRUE(LocalHttps::until([&] { return m->phase().kind != Phase::Kind::sending; }));
}
