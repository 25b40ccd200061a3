/*
 * Talks to a Firebird database through the client's C interface, on the attachment that Qt's SQL
 * driver already holds or on a second one opened for this transaction alone. A DirectTransaction
 * starts its transaction when built and owns the handle; a DirectQuery keeps a plain pointer to
 * that state, so it must be destroyed before its transaction. A statement is prepared, bound, run
 * with exec() or execAhead(), stepped with next(), and read through the column getters, which look
 * into a row buffer that next() refills. Client calls that may block run under a WaitLimit, and
 * one that outlasts it while in use rolls the transaction back and throws.
 */
#include "data/directreader.h"

#include <ibase.h>

#include <QDate>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "data/clienterror.h"
#include "data/nativeattachment.h"
#include "data/sqlrun.h"
#include "data/waitlimit.h"

namespace {

// 17/11/1858, day 0 of the engine's dates, is 15018 days before 30/12/1899.
constexpr qint64 kEngineDayOfZeroDate = 15018;
constexpr qint64 kMsPerDay = 86400000;

// The structure has room for one column built in, and XSQLDA_LENGTH gives the bytes for more, so
// at least one is allocated even for none. sqln is the room available; the client sets sqld to the
// number it needs.
XSQLDA *newSqlda(int columns) {
    auto *sqlda = static_cast<XSQLDA *>(::operator new(XSQLDA_LENGTH(qMax(columns, 1))));
    std::memset(sqlda, 0, XSQLDA_LENGTH(qMax(columns, 1)));
    sqlda->version = SQLDA_VERSION1;
    sqlda->sqln = short(qMax(columns, 1));
    return sqlda;
}

// The memory comes from a bare operator new, so it must go back through operator delete and not a
// delete expression.
struct SqldaDeleter {
    void operator()(XSQLDA *sqlda) const { ::operator delete(sqlda); }
};
using Sqlda = std::unique_ptr<XSQLDA, SqldaDeleter>;

// A fetch is re-armed under the wait limit after this many rows or this much time, so that
// the limit watches each stretch of the read and not the whole of a long one, without a watch
// of its own for every row.
constexpr int kFetchesPerWatch = 1024;
// Looked at on every 64th fetch only, so a stretch may run somewhat longer than this.
constexpr std::chrono::milliseconds kWatchStretch{500};

}  // namespace

// ---- timestamps ----

qint64 EngineTimestamp::wallMs() const {
    // The engine counts the time of day in ten-thousandths of a second, so a tenth of it is
    // milliseconds and the last digit is dropped. Date 15018 with time 36000000 gives 3600000, one
    // in the morning of 30/12/1899.
    return (qint64(date) - kEngineDayOfZeroDate) * kMsPerDay + qint64(time) / 10;
}

// Division rounds towards zero, so a moment before day 0 leaves a negative rest, which is moved
// into the day before. For -1 the quotient 0 and rest -1 become day -1 and rest 86399999: date
// 15017, time 863999990.
EngineTimestamp EngineTimestamp::fromWallMs(qint64 milliseconds) {
    qint64 days = milliseconds / kMsPerDay;
    qint64 rest = milliseconds % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    return {qint32(days + kEngineDayOfZeroDate), quint32(rest * 10)};
}

// Keeps all four fractional digits, which wallMs() would cut to three. A time of 36010005 is 3601
// whole seconds and 5 ten-thousandths, written 01:00:01.0005.
QString EngineTimestamp::engineText() const {
    // 17/11/1858 is Julian day 2400001.
    const QDate day = QDate::fromJulianDay(qint64(date) + 2400001);
    const quint32 seconds = time / 10000;
    return QStringLiteral("%1-%2-%3 %4:%5:%6.%7")
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'))
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(time % 10000, 4, 10, QLatin1Char('0'));
}

// ---- transaction ----

struct DirectTransaction::State {
    QString connectionName;
    QSqlDatabase db;
    bool remote = false;
    // Borrowed from the Qt driver unless own is set; a borrowed one must never be detached here,
    // since the Qt connection goes on using it.
    isc_db_handle attachment = 0;
    isc_tr_handle handle = 0;
    bool own = false;  // the attachment is this transaction's own

    OwnAttachment watched() const {
        return OwnAttachment{static_cast<unsigned long long>(attachment)};
    }

    // An attachment of its own in the character set NONE; false when it cannot be made.
    bool attachAsStored() {
        // A parameter block is a version byte, then items of tag, length and bytes. The length is
        // a single byte, so a longer value is cut at 255 bytes.
        std::string dpb = {char(isc_dpb_version1)};
        const auto add = [&](char item, const QByteArray &value) {
            dpb.push_back(item);
            dpb.push_back(char(std::min<qsizetype>(value.size(), 255)));
            dpb.append(value.constData(), size_t(std::min<qsizetype>(value.size(), 255)));
        };
        add(isc_dpb_user_name, db.userName().toUtf8());
        if (!db.password().isEmpty()) add(isc_dpb_password, db.password().toUtf8());
        add(isc_dpb_lc_ctype, QByteArrayLiteral("NONE"));
        // The timeout is a four-byte number, lowest byte first, of which the lower two are filled:
        // 300 seconds goes out as 0x2C, 0x01, 0, 0.
        const char timeout[] = {
            char(isc_dpb_connect_timeout),          4, char(waitLimitSeconds() & 0xFF),
            char((waitLimitSeconds() >> 8) & 0xFF), 0, 0};
        dpb.append(timeout, sizeof timeout);
        const QByteArray name = db.databaseName().toUtf8();
        ISC_STATUS_ARRAY status;
        isc_db_handle mine = 0;
        // On failure attachment still holds the borrowed handle and own stays false, so the
        // transaction can carry on with the shared attachment.
        if (isc_attach_database(status, short(name.size()), name.constData(), &mine,
                                short(dpb.size()), dpb.data()))
            return false;
        attachment = mine;
        own = true;
        rememberAttachment(watched(), db.databaseName(), db.userName(), db.password());
        return true;
    }

    // Does nothing for a borrowed attachment or on a second call. The attachment is taken off the
    // register while its handle is still valid, and the handle is zeroed even when the server
    // refuses the detach.
    void detach() {
        if (!own || !attachment) return;
        forgetAttachment(watched());
        ISC_STATUS_ARRAY status;
        {
            WaitLimit limit(watched(), remote);
            isc_detach_database(status, &attachment);
        }
        attachment = 0;
    }

    const QSqlDriver *driver() const { return db.driver(); }

    // Does not end the transaction itself: a failed statement leaves the handle in place for
    // rollback() or the destructor.
    [[noreturn]] void fail(const ISC_STATUS *status, const char *what) {
        throwDbError(clientError(status, what), connectionName);
    }

    // Commits or rolls back. The client zeroes the handle on success, so a second call, or the
    // destructor's rollback after a commit, returns at the first line.
    void end(bool commit) {
        if (!handle) return;
        ISC_STATUS_ARRAY status;
        bool ok;
        bool waited;
        bool aborted;
        {
            // The limit lives only as long as this one call; its outcome is copied out because the
            // steps below need it after the limit is gone.
            WaitLimit limit(watched(), remote);
            ok = commit ? !isc_commit_transaction(status, &handle)
                        : !isc_rollback_transaction(status, &handle);
            waited = limit.end();
            aborted = limit.aborted();
        }
        if (!ok) {
            // What the server still holds ends with the attachment: let go of it.
            ISC_STATUS_ARRAY ignored;
            // A failed commit leaves the handle set. This rollback writes to an array of its own,
            // so that status still holds the commit's error for the message below.
            if (handle) isc_rollback_transaction(ignored, &handle);
            handle = 0;
        }
        if (waited) throwWaitedPastLimit(connectionName, aborted);
        if (!ok && commit) {
            // The error is built before the connection is closed. Only a failed commit is reported
            // this way; a failed rollback passes silently unless the wait limit fired.
            const QSqlError error = clientError(status, "Unable to commit transaction");
            closeConnection(connectionName);
            throwDbError(error, connectionName);
        }
    }

    // A wait past the limit: what this transaction holds is let go first, so that the
    // connection can be.
    [[noreturn]] void waitedTooLong(bool aborted) {
        if (handle) {
            ISC_STATUS_ARRAY ignored;
            isc_rollback_transaction(ignored, &handle);
            handle = 0;
        }
        throwWaitedPastLimit(connectionName, aborted);
    }
};

// Opens the named connection, picks the attachment, builds the parameter block for the mode and
// starts the transaction. The attachment must be settled first, because both the wait limit and
// the start call take it.
DirectTransaction::DirectTransaction(const QString &connectionName, Mode mode, Text text)
    : m_state(std::make_unique<State>()) {
    State &s = *m_state;
    s.connectionName = connectionName;
    s.db = openConnection(connectionName);
    s.remote = isRemoteDatabase(s.db.databaseName());
    s.attachment = nativeAttachment(s.db.driver());
    if (!s.attachment)
        throw DbError(QStringLiteral("The database connection \"%1\" has no attachment of the "
                                     "Firebird client.")
                          .arg(connectionName),
                      QString());
    // The result is not checked: when no separate attachment can be made, the shared one is used,
    // and textAsStored() tells the caller which it was.
    if (text == Text::AsStored) s.attachAsStored();
    std::vector<char> tpb = {isc_tpb_version3};
    switch (mode) {
        case Mode::Snapshot:
            // Concurrency is the engine's snapshot isolation: each read sees the data as it stood
            // when the transaction started, whatever others commit meanwhile.
            tpb.insert(tpb.end(), {isc_tpb_read, isc_tpb_concurrency, isc_tpb_wait});
            break;
        case Mode::ReadCommitted:
            // Each statement sees what has been committed by then. With rec_version a row that
            // another transaction is changing is read in its last committed version instead of
            // being waited for.
            tpb.insert(tpb.end(),
                       {isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait});
            break;
        case Mode::Write: {
            // A held row fails the statement with the engine's lock-conflict error a second
            // before the wait limit would cancel it, so that the two are told apart.
            const qint32 seconds = qMax(1, waitLimitSeconds() - 1);
            // The timeout is four bytes, lowest first. A wait limit of 30 seconds gives 29, sent
            // as 29, 0, 0, 0; a limit of 1 still gives 1 and not 0.
            tpb.insert(tpb.end(),
                       {isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait, isc_tpb_lock_timeout, 4,
                        char(seconds & 0xFF), char((seconds >> 8) & 0xFF),
                        char((seconds >> 16) & 0xFF), char((seconds >> 24) & 0xFF)});
            break;
        }
    }
    ISC_STATUS_ARRAY status;
    bool ok;
    {
        WaitLimit limit(s.watched(), s.remote);
        ok = !isc_start_transaction(status, &s.handle, 1, &s.attachment, short(tpb.size()),
                                    tpb.data());
        if (limit.end()) {
            s.detach();
            s.waitedTooLong(limit.aborted());
        }
    }
    if (!ok) {
        // A constructor that throws does not get its destructor run, so an attachment of its own
        // must be let go here. detach() uses its own status array, which leaves this one intact
        // for the error.
        s.detach();
        s.fail(status, "Could not start transaction");
    }
}

// Work not committed by now is undone. The transaction has to end before the attachment it runs on
// is detached.
DirectTransaction::~DirectTransaction() {
    rollback();
    m_state->detach();
}

void DirectTransaction::commit() {
    m_state->end(true);
}

void DirectTransaction::rollback() {
    try {
        m_state->end(false);
    } catch (...) {
        // A rollback that could not be made ends with the connection; nothing to tell.
    }
}

// Also false after a commit that failed or a wait that ran past the limit, since both paths clear
// the handle.
bool DirectTransaction::isActive() const {
    return m_state->handle != 0;
}

const QString &DirectTransaction::connectionName() const {
    return m_state->connectionName;
}

// True when the separate attachment was made. Its character set NONE makes the server send text
// untranslated, so such columns are for bytes(); text() decodes as UTF-8 in either case.
bool DirectTransaction::textAsStored() const {
    return m_state->own;
}

// ---- statement ----

struct DirectQuery::State {
    // Not owned. The query uses it even in its destructor, to drop the statement.
    DirectTransaction::State *transaction;
    isc_stmt_handle handle = 0;
    Sqlda out, in;
    // The column descriptors in out point into this buffer and into nulls, so neither may be
    // resized between one prepare() and the next.
    std::vector<char> row;                // the fixed message buffer of the output columns
    std::vector<short> nulls;             // their null indicators
    // Kept here because the client reads them at execution, not at binding. Values stay bound from
    // one exec() to the next until rebound or until prepare() clears them.
    std::vector<std::string> parameters;  // the bound values' bytes
    std::vector<short> parameterNulls;
    bool select = false;
    bool cursorOpen = false;
    int affected = 0;
    // rows read ahead on a thread of their own (execAhead), handed over under the mutex
    std::thread ahead;
    // Touched by the caller's thread only; it tells next() whether rows come from aheadRows or
    // straight from the cursor.
    bool readingAhead = false;
    std::mutex aheadMutex;
    std::condition_variable aheadRead;
    bool aheadDone = false;
    // Shared with the reading thread and, like aheadServed and aheadDone, used under aheadMutex
    // while that thread runs. aheadServed is the byte offset of the first row not yet handed over.
    std::vector<char> aheadRows;  // each row's buffer, then its null indicators
    size_t aheadServed = 0;
    // This and the wait results below are written by the thread and read only after it was joined,
    // so they need no lock.
    std::optional<QSqlError> aheadError;
    bool aheadWaited = false, aheadAborted = false;
    WaitReason aheadReason = WaitReason::Unknown;
    // the wait limit over a stretch of fetches
    std::unique_ptr<WaitLimit> fetchLimit;
    int fetchesWatched = 0;
    std::chrono::steady_clock::time_point watchedSince;

    [[noreturn]] void fail(const ISC_STATUS *status, const char *what) {
        transaction->fail(status, what);
    }

    // One call to the client under the wait limit.
    template <typename Call>
    bool limited(Call call) {
        // A limit that fired outranks the call's own result, because a cancelled call comes back
        // as an ordinary failure. Otherwise false leaves the status array to the caller.
        WaitLimit limit(transaction->watched(), transaction->remote);
        const bool ok = call();
        if (limit.end()) transaction->waitedTooLong(limit.aborted());
        return ok;
    }

    // The watch is removed before anything is thrown, so a later closeCursor() or destructor does
    // not report the same wait again.
    void endFetchWatch() {
        if (!fetchLimit) return;
        const bool fired = fetchLimit->end();
        const bool aborted = fetchLimit->aborted();
        fetchLimit.reset();
        if (fired) transaction->waitedTooLong(aborted);
    }

    // Leaves the statement prepared, so it can be run again. The join lasts until the thread has
    // read its last row, as nothing tells it to stop early, and an error it met is dropped with
    // the rows.
    void closeCursor() {
        // Rows read ahead and not asked for are let go; the thread has closed their cursor.
        if (ahead.joinable()) ahead.join();
        readingAhead = false;
        aheadRows.clear();
        endFetchWatch();
        if (!cursorOpen) return;
        // Cleared before the call, so that a throw from it does not lead to a second attempt at
        // closing.
        cursorOpen = false;
        ISC_STATUS_ARRAY status;
        limited([&] { return !isc_dsql_free_statement(status, &handle, DSQL_close); });
    }

    // A commit, a rollback or a wait past the limit clears the handle while queries on the
    // transaction may still exist; this turns their further use into a clear error.
    void requireTransaction() const {
        if (!transaction->handle)
            throw DbError(QStringLiteral("The read on the database connection \"%1\" has ended.")
                              .arg(transaction->connectionName),
                          QString());
    }

    const XSQLVAR &column(int index) const {
        if (!out || index < 0 || index >= out->sqld)
            throw DbError(QStringLiteral("No column %1 in the statement.").arg(index), QString());
        return out->sqlvar[index];
    }

    // Indexes start at 0 but the message counts from 1: index 2 in a statement with two parameters
    // is reported as parameter 3.
    XSQLVAR &parameter(int index) {
        if (!in || index < 0 || index >= in->sqld)
            throw DbError(QStringLiteral("No parameter %1 in the statement.").arg(index + 1),
                          QString());
        return in->sqlvar[index];
    }

    // Declares the parameter as the type being sent, not the one the server described, and leaves
    // the conversion to the server. The low bit of the type says that a null indicator is present.
    // The length must fit a short, which the size checks in bindText() and bindBytes() ensure.
    void setParameter(int index, short type, short subtype, std::string bytes) {
        XSQLVAR &var = parameter(index);
        parameters[index] = std::move(bytes);
        parameterNulls[index] = 0;
        var.sqltype = short(type | 1);
        var.sqlsubtype = subtype;
        var.sqlscale = 0;
        var.sqllen = short(parameters[index].size());
    }
};

DirectQuery::DirectQuery(DirectTransaction &transaction) : m_state(std::make_unique<State>()) {
    m_state->transaction = transaction.m_state.get();
}

// The thread is joined first, as it works on this state and the statement handle. The drop uses a
// bare WaitLimit and not limited(), which could throw out of a destructor.
DirectQuery::~DirectQuery() {
    State &s = *m_state;
    if (s.ahead.joinable()) s.ahead.join();
    s.fetchLimit.reset();  // nothing to report any more
    if (s.handle) {
        ISC_STATUS_ARRAY status;
        WaitLimit limit(s.transaction->watched(), s.transaction->remote);
        isc_dsql_free_statement(status, &s.handle, DSQL_drop);
    }
}

// Has the server compile the statement, then lays out the row buffer, clears the parameters and
// finds out whether the statement yields a cursor. The handle is allocated once and reused by
// later calls; earlier bindings are lost.
void DirectQuery::prepare(const QString &statement) {
    State &s = *m_state;
    s.requireTransaction();
    s.closeCursor();
    ISC_STATUS_ARRAY status;
    if (!s.handle && !s.limited([&] {
            return !isc_dsql_allocate_statement(status, &s.transaction->attachment, &s.handle);
        }))
        s.fail(status, "Could not allocate statement");
    const QByteArray text = statement.toUtf8();
    s.out.reset(newSqlda(16));
    if (!s.limited([&] {
            return !isc_dsql_prepare(status, &s.transaction->handle, &s.handle, 0, text.constData(),
                                     SQL_DIALECT_V6, s.out.get());
        }))
        s.fail(status, "Could not prepare statement");
    // Sixteen columns are tried first. A statement with 20 comes back with sqld 20 and sqln 16,
    // only partly described, so it is described again into a structure of the right size.
    if (s.out->sqld > s.out->sqln) {
        const int columns = s.out->sqld;
        s.out.reset(newSqlda(columns));
        if (!s.limited(
                [&] { return !isc_dsql_describe(status, &s.handle, SQL_DIALECT_V6, s.out.get()); }))
            s.fail(status, "Could not describe statement");
    }
    // One buffer for every output value, each at a place of its own, aligned.
    std::vector<size_t> offsets;
    size_t size = 0;
    for (int c = 0; c < s.out->sqld; ++c) {
        XSQLVAR &var = s.out->sqlvar[c];
        const int type = var.sqltype & ~1;
        // A VARYING value is preceded by its two-byte length, which sqllen does not count.
        size_t length = size_t(var.sqllen) + (type == SQL_VARYING ? 2 : 0);
        // Rounds up to a multiple of 8. A VARCHAR of 10 bytes takes 12 at offset 0, so the next
        // column starts at 16.
        size = (size + 7) & ~size_t(7);
        offsets.push_back(size);
        size += qMax<size_t>(length, 1);
        var.sqltype = short(var.sqltype | 1);  // every value with its null indicator
    }
    s.row.assign(qMax<size_t>(size, 1), 0);
    s.nulls.assign(size_t(qMax<int>(s.out->sqld, 1)), 0);
    // The addresses can be taken only now, once the buffers have their final size; resizing them
    // would have moved them.
    for (int c = 0; c < s.out->sqld; ++c) {
        s.out->sqlvar[c].sqldata = s.row.data() + offsets[c];
        s.out->sqlvar[c].sqlind = &s.nulls[c];
    }

    s.in.reset(newSqlda(16));
    if (!s.limited([&] { return !isc_dsql_describe_bind(status, &s.handle, 1, s.in.get()); }))
        s.fail(status, "Could not describe parameters");
    if (s.in->sqld > s.in->sqln) {
        const int parameters = s.in->sqld;
        s.in.reset(newSqlda(parameters));
        if (!s.limited([&] { return !isc_dsql_describe_bind(status, &s.handle, 1, s.in.get()); }))
            s.fail(status, "Could not describe parameters");
    }
    s.parameters.assign(size_t(s.in->sqld), std::string());
    s.parameterNulls.assign(size_t(qMax<int>(s.in->sqld, 1)), -1);  // null until bound
    for (int p = 0; p < s.in->sqld; ++p) {
        XSQLVAR &var = s.in->sqlvar[p];
        // The described type is replaced by an empty null text, so a parameter that is never bound
        // is sent as null.
        var.sqltype = short(SQL_TEXT | 1);
        var.sqllen = 0;
        var.sqldata = nullptr;
        var.sqlind = &s.parameterNulls[p];
    }

    const char ask[] = {isc_info_sql_stmt_type};
    char answer[16] = {};
    if (!s.limited([&] {
            return !isc_dsql_sql_info(status, &s.handle, sizeof ask, ask, sizeof answer, answer);
        }))
        s.fail(status, "Could not describe statement");
    int type = 0;
    // The reply is the code, a two-byte length and the value, lowest byte first. With any other
    // reply the type stays 0 and the statement counts as no select.
    if (answer[0] == isc_info_sql_stmt_type) {
        const short length = short(isc_vax_integer(answer + 1, 2));
        type = int(isc_vax_integer(answer + 3, length));
    }
    // Decides whether exec() leaves a cursor open. Other kinds, EXECUTE PROCEDURE among them,
    // leave none, and next() then returns false.
    s.select = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
}

int DirectQuery::parameterCount() const {
    return m_state->in ? m_state->in->sqld : 0;
}

int DirectQuery::columnCount() const {
    return m_state->out ? m_state->out->sqld : 0;
}

// The alias is preferred, so a computed column goes by the name given in the statement. The names
// are not zero-terminated, hence the explicit lengths.
QString DirectQuery::columnName(int column) const {
    const XSQLVAR &var = m_state->column(column);
    if (var.aliasname_length > 0) return QString::fromUtf8(var.aliasname, var.aliasname_length);
    return QString::fromUtf8(var.sqlname, var.sqlname_length);
}

void DirectQuery::bindNull(int parameter) {
    State &s = *m_state;
    XSQLVAR &var = s.parameter(parameter);
    s.parameters[parameter].clear();
    var.sqltype = short(SQL_TEXT | 1);
    var.sqllen = 0;
    s.parameterNulls[parameter] = -1;
}

void DirectQuery::bindInt64(int parameter, qint64 value) {
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    m_state->setParameter(parameter, SQL_INT64, 0, std::move(bytes));
}

void DirectQuery::bindReal(int parameter, double value) {
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    m_state->setParameter(parameter, SQL_DOUBLE, 0, std::move(bytes));
}

// The limit counts UTF-8 bytes, not characters: 20000 Cyrillic letters are 40000 bytes and are
// refused. The check comes first, so a refused value leaves the earlier binding as it was.
void DirectQuery::bindText(int parameter, const QString &value) {
    const QByteArray utf8 = value.toUtf8();
    if (utf8.size() > 32765)
        throw DbError(
            QStringLiteral("A value of %1 bytes is too long for the database.").arg(utf8.size()),
            QString());
    constexpr short kUtf8 = 4;  // the character set of the bytes sent
    m_state->setParameter(parameter, SQL_TEXT, kUtf8, utf8.toStdString());
}

// Sent under character set 0, NONE, so the server takes the bytes without translating them, unlike
// those of bindText().
void DirectQuery::bindBytes(int parameter, const QByteArray &value) {
    if (value.size() > 32765)
        throw DbError(
            QStringLiteral("A value of %1 bytes is too long for the database.").arg(value.size()),
            QString());
    m_state->setParameter(parameter, SQL_TEXT, 0, value.toStdString());
}

void DirectQuery::bindTimestamp(int parameter, const EngineTimestamp &value) {
    ISC_TIMESTAMP stamp{value.date, value.time};
    std::string bytes(sizeof stamp, '\0');
    std::memcpy(bytes.data(), &stamp, sizeof stamp);
    m_state->setParameter(parameter, SQL_TIMESTAMP, 0, std::move(bytes));
}

void DirectQuery::exec() {
    State &s = *m_state;
    if (!s.handle) throw DbError(QStringLiteral("No statement was prepared."), QString());
    s.requireTransaction();
    s.closeCursor();
    // The addresses are taken just before execution, since each binding replaces a string and may
    // move its bytes.
    for (int p = 0; p < s.in->sqld; ++p) s.in->sqlvar[p].sqldata = s.parameters[p].data();
    ISC_STATUS_ARRAY status;
    if (!s.limited([&] {
            return !isc_dsql_execute(status, &s.transaction->handle, &s.handle, SQL_DIALECT_V6,
                                     s.in->sqld > 0 ? s.in.get() : nullptr);
        }))
        s.fail(status, "Unable to execute query");
    s.cursorOpen = s.select;
    s.affected = 0;
    if (s.select) return;
    const char ask[] = {isc_info_sql_records};
    char answer[64] = {};
    // The statement has already run, so a count that cannot be had is no error; rowsAffected()
    // stays 0.
    if (!s.limited([&] {
            return !isc_dsql_sql_info(status, &s.handle, sizeof ask, ask, sizeof answer, answer);
        }))
        return;
    if (answer[0] != isc_info_sql_records) return;
    // Counts of the kinds of change, each: code, 2-byte length, value.
    const char *at = answer + 3;
    while (at < answer + sizeof answer && *at != isc_info_end) {
        const char code = *at;
        const short length = short(isc_vax_integer(at + 1, 2));
        // The reply also counts rows selected, which are left out: an UPDATE that reads and
        // changes 5 rows adds 5, not 10. With a four-byte count each entry takes 7 bytes.
        const int count = int(isc_vax_integer(at + 3, length));
        if (code == isc_info_req_insert_count || code == isc_info_req_update_count ||
            code == isc_info_req_delete_count)
            s.affected += count;
        at += 3 + length;
    }
}

// Returns without waiting for the server, so a failure to execute surfaces in next(). Until the
// reading has ended, the parameters must not be rebound nor the transaction ended, because the
// thread uses both.
void DirectQuery::execAhead() {
    State &s = *m_state;
    if (!s.handle) throw DbError(QStringLiteral("No statement was prepared."), QString());
    s.requireTransaction();
    s.closeCursor();
    for (int p = 0; p < s.in->sqld; ++p) s.in->sqlvar[p].sqldata = s.parameters[p].data();
    // No lock is needed here: closeCursor() has joined any earlier thread and the new one has not
    // started.
    s.aheadRows.clear();
    s.aheadServed = 0;
    s.aheadDone = false;
    s.aheadError.reset();
    s.aheadWaited = s.aheadAborted = false;
    s.readingAhead = true;
    // The thread closes its cursor itself, so closeCursor() must not try to.
    s.cursorOpen = false;
    // The thread fetches into buffers of its own, at the same places as the statement's, so
    // that the rows served meanwhile are not written over.
    const int columns = s.out->sqld;
    auto fetched = std::make_shared<Sqlda>(newSqlda(columns));
    std::memcpy(fetched->get(), s.out.get(), XSQLDA_LENGTH(qMax(columns, 1)));
    (*fetched)->sqln = short(qMax(columns, 1));
    auto row = std::make_shared<std::vector<char>>(s.row.size());
    auto nulls = std::make_shared<std::vector<short>>(s.nulls.size());
    for (int c = 0; c < columns; ++c) {
        XSQLVAR &var = (*fetched)->sqlvar[c];
        // Keeps the column's offset: one at byte 16 of the statement's buffer goes to byte 16 of
        // the thread's. A fetched row can therefore be copied back whole.
        var.sqldata = row->data() + (s.out->sqlvar[c].sqldata - s.row.data());
        var.sqlind = &(*nulls)[size_t(c)];
    }
    // Only the client is called there: what a failure means for the connection is decided
    // here, on the caller's thread, once the rows are asked for.
    s.ahead = std::thread([&s, fetched, row, nulls] {
        const size_t rowBytes = row->size(), nullBytes = nulls->size() * sizeof(short);
        ISC_STATUS_ARRAY status;
        // One limit spans the execution and the whole of the reading here, where next() renews its
        // own for each stretch.
        WaitLimit limit(s.transaction->watched(), s.transaction->remote);
        bool ok = !isc_dsql_execute(status, &s.transaction->handle, &s.handle, SQL_DIALECT_V6,
                                    s.in->sqld > 0 ? s.in.get() : nullptr);
        const char *what = "Unable to execute query";
        while (ok) {
            const ISC_STATUS result = isc_dsql_fetch(status, &s.handle, 1, fetched->get());
            // 100 is the client's answer for no more rows, not an error.
            if (result == 100) break;
            if (result != 0) {
                ok = false;
                what = "Could not fetch next item";
                break;
            }
            {
                const std::lock_guard<std::mutex> hold(s.aheadMutex);
                // Rows served are let go once they are most of what is held.
                if (s.aheadServed > (size_t(1) << 20) && s.aheadServed * 2 > s.aheadRows.size()) {
                    // With 3 MiB served out of 5 held, the 2 MiB left move to the front and the
                    // offset restarts at 0. What is moved is always less than what was served,
                    // which keeps the copying small in proportion.
                    s.aheadRows.erase(s.aheadRows.begin(),
                                      s.aheadRows.begin() + std::ptrdiff_t(s.aheadServed));
                    s.aheadServed = 0;
                }
                const size_t at = s.aheadRows.size();
                s.aheadRows.resize(at + rowBytes + nullBytes);
                std::memcpy(s.aheadRows.data() + at, row->data(), rowBytes);
                std::memcpy(s.aheadRows.data() + at + rowBytes, nulls->data(), nullBytes);
            }
            s.aheadRead.notify_one();
        }
        // Read out of status before the cursor is closed; the close has an array of its own.
        if (!ok) s.aheadError = clientError(status, what);
        ISC_STATUS_ARRAY ignored;
        if (s.select) isc_dsql_free_statement(ignored, &s.handle, DSQL_close);
        s.aheadWaited = limit.end();
        s.aheadAborted = limit.aborted();
        // Noted on the thread that waited; next() sets it again on the caller's thread before it
        // throws.
        s.aheadReason = lastWaitReason();
        {
            // Set under the mutex, so that next() cannot miss the signal between testing its
            // condition and going to sleep.
            const std::lock_guard<std::mutex> hold(s.aheadMutex);
            s.aheadDone = true;
        }
        s.aheadRead.notify_one();
    });
}

// Moves to the next row and returns false at the end; the getters then read that row until the
// following call. Rows come either from the thread's store or directly from the cursor.
bool DirectQuery::next() {
    State &s = *m_state;
    if (s.readingAhead) {
        const size_t rowBytes = s.row.size(), nullBytes = s.nulls.size() * sizeof(short);
        {
            std::unique_lock<std::mutex> hold(s.aheadMutex);
            s.aheadRead.wait(hold, [&] {
                return s.aheadDone || s.aheadServed + rowBytes + nullBytes <= s.aheadRows.size();
            });
            // Tested again because the wait also ends when the thread is done. Rows already read
            // are served first, even if the reading failed later on.
            if (s.aheadServed + rowBytes + nullBytes <= s.aheadRows.size()) {
                std::memcpy(s.row.data(), s.aheadRows.data() + s.aheadServed, rowBytes);
                std::memcpy(s.nulls.data(), s.aheadRows.data() + s.aheadServed + rowBytes,
                            nullBytes);
                s.aheadServed += rowBytes + nullBytes;
                return true;
            }
        }
        // Every row read has been served: what ended the reading is told now.
        if (s.ahead.joinable()) s.ahead.join();
        s.readingAhead = false;
        s.aheadRows.clear();
        // Checked before the error, since a read cancelled by the limit leaves an error too and
        // the wait is its real cause.
        if (s.aheadWaited) {
            setLastWaitReason(s.aheadReason);
            s.transaction->waitedTooLong(s.aheadAborted);
        }
        if (s.aheadError) throwDbError(*s.aheadError, s.transaction->connectionName);
        return false;
    }
    if (!s.cursorOpen) return false;
    // The clock is looked at every few rows only: it costs more than a fetch from a cache.
    if (!s.fetchLimit || s.fetchesWatched >= kFetchesPerWatch ||
        ((s.fetchesWatched & 63) == 0 &&
         std::chrono::steady_clock::now() - s.watchedSince > kWatchStretch)) {
        // Ending the old watch first makes a limit that fired during the last stretch throw here
        // instead of being lost.
        s.endFetchWatch();
        s.fetchLimit = std::make_unique<WaitLimit>(s.transaction->watched(), s.transaction->remote);
        s.fetchesWatched = 0;
        s.watchedSince = std::chrono::steady_clock::now();
    }
    ++s.fetchesWatched;
    ISC_STATUS_ARRAY status;
    const ISC_STATUS result = isc_dsql_fetch(status, &s.handle, 1, s.out.get());
    if (result == 0) return true;
    if (result == 100) {
        // Also ends the fetch watch. Later calls find no open cursor and return false again.
        s.closeCursor();
        return false;
    }
    s.endFetchWatch();  // a fetch cancelled by the wait limit says so
    s.cursorOpen = false;
    s.fail(status, "Could not fetch next item");
}

int DirectQuery::rowsAffected() const {
    return m_state->affected;
}

bool DirectQuery::isNull(int column) const {
    const XSQLVAR &var = m_state->column(column);
    return *var.sqlind < 0;
}

// Null gives 0, as does text that is no number, so isNull() must be asked where the difference
// matters. A scaled column comes back unscaled: 12.34 in a NUMERIC(9,2) is 1234, with scale() -2.
// Floating values lose their fraction.
qint64 DirectQuery::int64(int column) const {
    const XSQLVAR &var = m_state->column(column);
    if (*var.sqlind < 0) return 0;
    switch (var.sqltype & ~1) {
        case SQL_SHORT: {
            qint16 v;
            std::memcpy(&v, var.sqldata, sizeof v);
            return v;
        }
        case SQL_LONG: {
            qint32 v;
            std::memcpy(&v, var.sqldata, sizeof v);
            return v;
        }
        case SQL_INT64: {
            qint64 v;
            std::memcpy(&v, var.sqldata, sizeof v);
            return v;
        }
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
        case SQL_FLOAT:
            return qint64(real(column));
        default:
            return text(column).trimmed().toLongLong();
    }
}

// The power of ten that int64() has to be multiplied by; 0 for types that are not stored as
// integers.
int DirectQuery::scale(int column) const {
    const XSQLVAR &var = m_state->column(column);
    const int type = var.sqltype & ~1;
    return type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64 ? var.sqlscale : 0;
}

double DirectQuery::real(int column) const {
    const XSQLVAR &var = m_state->column(column);
    if (*var.sqlind < 0) return 0;
    switch (var.sqltype & ~1) {
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            double v;
            std::memcpy(&v, var.sqldata, sizeof v);
            return v;
        }
        case SQL_FLOAT: {
            float v;
            std::memcpy(&v, var.sqldata, sizeof v);
            return v;
        }
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            double v = double(int64(column));
            // Applies the scale one digit at a time: 1234 with scale -2 becomes 123.4, then 12.34.
            for (int i = 0; i < -var.sqlscale; ++i) v /= 10;
            return v;
        }
        default:
            return text(column).trimmed().toDouble();
    }
}

// The view points into the row buffer, so it holds only until the next call of next() or
// prepare(); copy it to keep it. Null and types other than text both give an empty view.
std::string_view DirectQuery::bytes(int column) const {
    const XSQLVAR &var = m_state->column(column);
    if (*var.sqlind < 0) return {};
    switch (var.sqltype & ~1) {
        case SQL_VARYING: {
            quint16 length;
            std::memcpy(&length, var.sqldata, sizeof length);
            return {var.sqldata + 2, length};
        }
        case SQL_TEXT:
            // A CHAR comes at its full declared width with its trailing blanks, which is why the
            // number conversions trim the text first.
            return {var.sqldata, size_t(var.sqllen)};
        default:
            return {};
    }
}

QString DirectQuery::text(int column) const {
    const XSQLVAR &var = m_state->column(column);
    if (*var.sqlind < 0) return {};
    const int type = var.sqltype & ~1;
    if (type == SQL_VARYING || type == SQL_TEXT) {
        const std::string_view raw = bytes(column);
        return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    }
    // The result can be dereferenced because null was dealt with above and timestamp() has a value
    // for these three types. A time alone carries day 0, so 08:30 reads 1858-11-17 08:30:00.0000.
    if (type == SQL_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_TYPE_TIME)
        return timestamp(column)->engineText();
    // Has to come before the plain integer case, which would print the unscaled number. Seventeen
    // significant digits are enough to get the same double back.
    if (scale(column) < 0) return QString::number(real(column), 'g', 17);
    if (type == SQL_DOUBLE || type == SQL_FLOAT || type == SQL_D_FLOAT)
        return QString::number(real(column), 'g', 17);
    if (type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64)
        return QString::number(int64(column));
    // Types without a text form here, blobs among them, give an empty string, as null does.
    return {};
}

// No value for null or for a column that holds neither date nor time. A date alone is given
// midnight, and a time alone day 0 of the engine's calendar.
std::optional<EngineTimestamp> DirectQuery::timestamp(int column) const {
    const XSQLVAR &var = m_state->column(column);
    if (*var.sqlind < 0) return std::nullopt;
    switch (var.sqltype & ~1) {
        case SQL_TIMESTAMP: {
            ISC_TIMESTAMP v;
            std::memcpy(&v, var.sqldata, sizeof v);
            return EngineTimestamp{v.timestamp_date, v.timestamp_time};
        }
        case SQL_TYPE_DATE: {
            ISC_DATE v;
            std::memcpy(&v, var.sqldata, sizeof v);
            return EngineTimestamp{v, 0};
        }
        case SQL_TYPE_TIME: {
            ISC_TIME v;
            std::memcpy(&v, var.sqldata, sizeof v);
            return EngineTimestamp{0, v};
        }
        default:
            return std::nullopt;
    }
}
