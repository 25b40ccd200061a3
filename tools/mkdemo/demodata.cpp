/*
 * Builds a self-contained demo folder: three Firebird databases, procedure PDFs with their
 * catalogue, a PDF per training record, and a config file pointing at them. Employees and
 * trainings are first generated in memory, and the same two vectors then feed the working
 * database, the central database and the record PDFs, so all three agree. The random picks use a
 * fixed seed, and training dates are counted back from the date passed in. Databases have to be
 * created from their schema scripts before a connection can fill them, and rows count only once
 * the transaction is committed.
 */
#include "demodata.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QPdfWriter>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/inifile.h"
#include "dbtools/dbcreate.h"

namespace {

// One procedure document. The same row yields the PDF, its catalogue section and the training
// courses drawn from it, so an edit here changes all three.
struct Procedure {
    const char *file;
    const char *course;
    const char *area;  // empty: the file has no catalogue section
    const char *version;
    const char *section;
    const char *approved;
    // Kept as day/month/year text and copied to the catalogue unchanged; nothing here parses it as
    // a date.
    const char *issued;
    int pages;
};

// The areas must contain the names in kSectors, because trainings are matched to departments by
// substring. One row has quotes and a space in its area, which that match tolerates. The last row
// has no area, so it gets a PDF but neither a catalogue section nor trainings.
const std::vector<Procedure> kProcedures = {
    {"Hand Washing.pdf", "Hand Washing", "Boning,Kill,Packing", "3", "4.2", "Quality Manager",
     "01/02/2023", 2},
    {"Knife Sharpening.pdf", "Knife Sharpening", "Boning", "5", "2.1", "Boning Manager",
     "14/06/2022", 3},
    {"Stunning Checks.pdf", "Stunning Checks", "Kill", "2", "7.4", "Zo\u00eb Quinn", "09/09/2024",
     2},
    {"Carton Labelling.pdf", "Carton Labelling", "Packing", "1", "9.3", "Packing Manager",
     "20/03/2025", 2},
    {"Protective Clothing.pdf", "Protective Clothing", "Boning,Kill", "4", "3.8", "Quality Manager",
     "11/11/2021", 3},
    {"Chemical Handling.pdf", "Chemical Handling", "\"Packing\", Kill", "2", "5.5",
     "Hygiene Manager", "02/05/2024", 2},
    {"Lockout Tagout.pdf", "", "", "", "", "", "", 1},
};

// makeEmployees indexes these four arrays with literal moduli (3, 5, 25 and 25), so adding or
// removing an entry means changing the modulus there too.
const char *const kSectors[] = {"Boning", "Kill", "Packing"};
const char *const kJobs[] = {"Operator", "Team Leader", "Butcher", "Packer", "Hygiene Operative"};
const char *const kForenames[] = {
    "Aoife",  "Brendan", "Ciara",  "Declan", "Eimear", "Fergal", "Grainne",  "Hugh", "Iris",
    "Jonas",  "Katya",   "Liam",   "Marek",  "Niamh",  "Oskar",  "Paula",    "Rory", "Sinead",
    "Tomasz", "Una",     "Viktor", "Wanda",  "Yusuf",  "Zofia",  "Se\u00e1n"};
const char *const kSurnames[] = {"Ashdown", "Brennick", "Calloway", "Dunmore", "Ellery",
                                 "Farrow",  "Galvin",   "Hollis",   "Ingram",  "Jessop",
                                 "Kearns",  "Lowry",    "Marsh",    "Nolan",   "Orme",
                                 "Pryce",   "Quill",    "Rowe",     "Sterne",  "Thorne",
                                 "Upton",   "Vance",    "Wren",     "Yates",   "\u00d3 Briain"};

// A course from the HR side, with its validity in days. Zero is stored as it is in the HR
// database, while a generated training of that subject expires after 365 days instead.
struct HrSubject {
    const char *subject;
    int expiryDays;
};
const std::vector<HrSubject> kHrSubjects = {{"Fire Warden", 365},
                                            {"First Aid", 730},
                                            {"Food Hygiene Level 2", 1095},
                                            {"Forklift Licence", 1095},
                                            {"Manual Handling", 0}};

struct Employee {
    QString staffNo, forenames, surname, absClass, department, jobTitle;
};

// One row of the TRAINING table, also used to print the record PDF. The key is unique over all
// employees, while level counts from 1 within one employee and names the PDF.
struct Training {
    QString staffNo;
    int key;
    QDateTime date;
    QString course;
    QString provider;  // null for external rows
    int duration;
    QString assessment;
    QDateTime expiry;
    QString courseType;
    int level;
    QString trainer;
    QString translator;
};

// The tables above hold accented letters, so their literals are decoded as UTF-8 rather than
// Latin-1.
QString text(const char *utf8) {
    return QString::fromUtf8(utf8);
}

void writeProcedurePdf(const QString &path, const Procedure &procedure) {
    QPdfWriter writer(path);
    writer.setTitle(text(procedure.course));
    writer.setPageSize(QPageSize(QPageSize::A4));
    // At 72 dots per inch one drawing unit is one point, so the rectangles below are in points on
    // an A4 page of about 595 by 842. Page size and resolution are set before the painter starts
    // on the writer.
    writer.setResolution(72);
    // Declared after the writer, so it is destroyed first and finishes painting while the writer
    // still exists.
    QPainter painter(&writer);
    // A procedure without a course name is titled after its file: "Lockout Tagout.pdf" gives
    // "Lockout Tagout".
    const QString title =
        *procedure.course ? text(procedure.course) : QFileInfo(path).completeBaseName();
    for (int page = 1; page <= procedure.pages; ++page) {
        // The writer already starts on a first page, so a new one is requested only from the
        // second on; otherwise the document would open with a blank page.
        if (page > 1) writer.newPage();
        painter.setFont(QFont(QStringLiteral("Liberation Sans"), 20, QFont::Bold));
        painter.drawText(QRect(50, 50, 500, 40), title);
        painter.setFont(QFont(QStringLiteral("Liberation Sans"), 11));
        painter.drawText(QRect(50, 95, 500, 20),
                         QStringLiteral("Work procedure, section %1, version %2 - page %3 of %4")
                             .arg(text(procedure.section), text(procedure.version))
                             .arg(page)
                             .arg(procedure.pages));
        // Twelve steps 40 points apart run from 140 to 580, each box 36 high so that wrapped text
        // stays clear of the next step.
        int y = 140;
        for (int step = 1; step <= 12; ++step, y += 40)
            painter.drawText(QRect(50, y, 500, 36), Qt::TextWordWrap,
                             QStringLiteral("%1.%2  Follow the %3 step as shown by your trainer; "
                                            "report anything unusual to your team leader.")
                                 .arg(page)
                                 .arg(step)
                                 .arg(title.toLower()));
    }
}

// Prints a one-page record. External trainings get one too; their trainer is null, so that line
// ends after the label.
void writeRecordPdf(const QString &path, const Training &training, const Employee &employee) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    painter.setFont(QFont(QStringLiteral("Liberation Sans"), 16, QFont::Bold));
    painter.drawText(QRect(50, 50, 500, 30), QStringLiteral("Training record (demo)"));
    painter.setFont(QFont(QStringLiteral("Liberation Sans"), 11));
    const QStringList lines = {
        QStringLiteral("Employee: %1 %2 (%3)")
            .arg(employee.forenames, employee.surname, employee.staffNo),
        QStringLiteral("Course: %1 (%2)").arg(training.course, training.courseType),
        QStringLiteral("Date: %1").arg(training.date.toString(QStringLiteral("dd/MM/yyyy hh:mm"))),
        QStringLiteral("Trainer: %1").arg(training.trainer.trimmed())};
    int y = 100;
    for (const QString &line : lines) {
        painter.drawText(QRect(50, y, 500, 20), line);
        y += 24;
    }
}

// Executes a prepared query with the values bound so far and turns a failure into an exception.
// After execution Qt starts positional binding again at the first placeholder, which lets callers
// reuse one query for many rows.
void check(QSqlQuery &query, const char *what) {
    if (!query.exec())
        throw std::runtime_error(std::string(what) + ": " + query.lastError().text().toStdString());
}

// Fills one database through its own embedded connection.
class Filler {
public:
    // The connection name includes the path, so connections to different files don't replace each
    // other in Qt's global registry. The transaction opened here covers everything up to commit().
    explicit Filler(const QString &path) : m_name(QStringLiteral("demo:") + path) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), m_name);
        db.setDatabaseName(path);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.setPassword(QStringLiteral("masterkey"));
        if (!db.open())
            throw std::runtime_error("cannot open " + path.toStdString() + ": " +
                                     db.lastError().text().toStdString());
        db.transaction();
    }
    ~Filler() {
        {
            // The handle lives in its own block because removeDatabase() expects no QSqlDatabase
            // object to be using the connection any more. Passing false avoids reopening it just
            // to close it. Queries made from this object must likewise be gone first, so declare
            // them after the Filler.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    // Call once after the last insert; no new transaction is started afterwards.
    void commit() {
        if (!QSqlDatabase::database(m_name).commit()) throw std::runtime_error("commit failed");
    }
    // Returns a prepared but unexecuted query on this connection; bind the values in placeholder
    // order and pass it to check().
    QSqlQuery query(const QString &statement) {
        QSqlQuery q(QSqlDatabase::database(m_name));
        if (!q.prepare(statement))
            throw std::runtime_error(statement.toStdString() + ": " +
                                     q.lastError().text().toStdString());
        return q;
    }

private:
    QString m_name;
};

// Inserts the same employees, trainings and users into whichever database the filler has open. It
// doesn't commit, so the caller can add further statements to the same transaction.
void fillEmployeeTables(Filler &filler, const std::vector<Employee> &employees,
                        const std::vector<Training> &trainings) {
    QSqlQuery master = filler.query(QStringLiteral(
        "insert into MASTER (STAFFNO, FORENAMES, SURNAME, ABSCLASS, DEPARTMENT, JOBTITLE) "
        "values (?, ?, ?, ?, ?, ?)"));
    for (const Employee &e : employees) {
        master.addBindValue(e.staffNo);
        master.addBindValue(e.forenames);
        master.addBindValue(e.surname);
        master.addBindValue(e.absClass);
        master.addBindValue(e.department);
        master.addBindValue(e.jobTitle);
        check(master, "master row");
    }
    QSqlQuery training = filler.query(QStringLiteral(
        "insert into TRAINING (STAFFNO, IKEY, DDATE, ACOURSE, ASUBJECT, PROVIDER, NDURATION, "
        "ASSESSMENT, EXPIRYDATE, ACOURSETYPE, ILEVEL, USERDEF1, USERDEF2) "
        "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const Training &t : trainings) {
        training.addBindValue(t.staffNo);
        training.addBindValue(t.key);
        training.addBindValue(t.date);
        training.addBindValue(t.course);
        // The course is bound twice on purpose: once for ACOURSE and once for ASUBJECT.
        training.addBindValue(t.course);
        training.addBindValue(t.provider);
        training.addBindValue(t.duration);
        training.addBindValue(t.assessment);
        training.addBindValue(t.expiry);
        training.addBindValue(t.courseType);
        training.addBindValue(t.level);
        // A null trainer or translator, as external rows have, is bound as an empty QVariant so
        // that the column becomes NULL. The single space used for "no translator" is kept as a
        // value.
        training.addBindValue(t.trainer.isNull() ? QVariant() : QVariant(t.trainer));
        training.addBindValue(t.translator.isNull() ? QVariant() : QVariant(t.translator));
        check(training, "training row");
    }
    QSqlQuery users = filler.query(QStringLiteral(
        "insert into USERS (CUSERCODE, ASYSTEM, CPASSWORD, CFIRSTNAME, CSURNAME, "
        "ARESTRICTVIEWFIELD, ARESTRICTVIEWVALUE, STAFFNO) values (?, ?, ?, ?, ?, ?, ?, ?)"));
    // The values follow the column order of the insert above. The first user's staff number is the
    // one that begins the trainer text of uploaded trainings, and the second user's restriction
    // value has to be one of the departments in kSectors.
    const QList<QStringList> userRows = {
        {"trainer", "QevWork", "train1", "Alex", "Morgan", "", "", "9001"},
        {"boning", "QevWork", "boning1", "Dana", "Kowal", "DEPARTMENT", "Boning", "9002"},
        {"payroll", "PayWork", "pay1", "Robin", "Hale", "", "", "9003"}};
    for (const QStringList &row : userRows) {
        for (const QString &value : row) users.addBindValue(value);
        check(users, "users row");
    }
}

std::vector<Employee> makeEmployees() {
    std::vector<Employee> employees;
    int n = 0;
    for (int i = 0; i < 54; ++i, ++n) {
        Employee e;
        e.staffNo = QString::number(1001 + i);
        e.forenames = text(kForenames[(i * 7) % 25]);
        // 7 and 11 share no factor with 25, so each block of 25 employees uses every name once.
        // The extra shift of 5 per block keeps full names from repeating: employee 0 has forename
        // 0 and surname 3, employee 25 has forename 0 again but surname 8.
        e.surname = text(kSurnames[(i * 11 + 3 + (i / 25) * 5) % 25]);
        // The last four, staff numbers 1051 to 1054, are leavers; they still receive trainings.
        e.absClass = i < 50 ? QStringLiteral("Current") : QStringLiteral("Leaver");
        e.department = text(kSectors[i % 3]);
        // The job changes every third employee while the department changes with each one, so all
        // fifteen combinations occur.
        e.jobTitle = text(kJobs[(i / 3) % 5]);
        employees.push_back(e);
    }
    return employees;
}

// Generates each employee's history: internal courses for the department, then perhaps one
// external course. All picks come from one generator in sequence, so adding, removing or
// reordering a pick changes all the data after it.
std::vector<Training> makeTrainings(const std::vector<Employee> &employees, const QDate &today) {
    std::mt19937 random(20261215);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    // Nine o'clock today is the upper limit for every training date.
    const QDateTime base(today, QTime(9, 0));
    std::vector<Training> trainings;
    int key = 1;
    for (const Employee &e : employees) {
        // Restarts for each employee, whereas key runs on. Levels follow the order of adding,
        // course by course, so they are not in date order across courses.
        int level = 0;
        auto add = [&](const QString &course, const QString &type, const QDateTime &date,
                       const QDateTime &expiry, bool external) {
            Training t;
            t.staffNo = e.staffNo;
            t.key = key++;
            t.date = date;
            t.course = course;
            t.courseType = type;
            t.level = ++level;
            t.expiry = expiry;
            if (external) {
                t.duration = 1;
                // Empty but not null, in contrast to the provider, which stays null for external
                // rows.
                t.assessment = QLatin1String("");
            } else {
                t.provider = QLatin1String("");  // uploaded rows carry an empty provider
                t.duration = pick(10, 95);
                t.assessment = pick(0, 9) == 0 ? QStringLiteral("No") : QStringLiteral("Yes");
                t.trainer = QStringLiteral("9001 Alex Morgan");
                t.translator =
                    pick(0, 7) == 0 ? QStringLiteral("9101 Ewa Lis") : QStringLiteral(" ");
            }
            trainings.push_back(t);
        };
        for (const Procedure &p : kProcedures) {
            // The area is searched as plain text, so a quoted or spaced list still matches. Rows
            // rejected here use up no random number.
            if (!*p.area || !QString::fromUtf8(p.area).contains(e.department)) continue;
            // One matching course in five is skipped.
            if (pick(0, 4) == 0) continue;  // not everybody is trained on everything
            // A first training somewhere in the last three years, then its follow-ups.
            QDateTime when = base.addDays(-pick(20, 1100)).addSecs(pick(0, 7) * 3600);
            // The first training lies 20 to 1100 days back, starts on the hour between 9:00 and
            // 16:00, and expires after 28 days.
            add(text(p.course), QStringLiteral("First"), when, when.addDays(28), false);
            QString next = QStringLiteral("Refresher");
            // Follow-ups are tried only if the last training is over 30 days old, and then with a
            // chance of two in three each time.
            while (when.addDays(30) < base && pick(0, 2) != 0) {
                when = when.addDays(pick(28, 700));
                // A step that passes today ends the chain. From 500 days back, a step of 200 adds
                // a refresher 300 days back; a further step of 400 would land in the future and is
                // dropped.
                if (when > base) break;
                add(text(p.course), next, when, when.addDays(730), false);
                next = QStringLiteral("Training");
            }
        }
        // About one employee in three gets an external training, dated 30 to 900 days back.
        if (pick(0, 2) == 0) {
            const HrSubject &s = kHrSubjects[pick(0, int(kHrSubjects.size()) - 1)];
            const QDateTime start = base.addDays(-pick(30, 900));
            add(text(s.subject), QStringLiteral("External"), start,
                start.addDays(s.expiryDays ? s.expiryDays : 365), true);
        }
    }
    return trainings;
}

// Writes training.ini into the given folder with one section per procedure, named after its PDF
// file, so the two must be kept in step.
void writeCatalogue(const QString &folder) {
    IniFile catalogue(QDir(folder).filePath(QStringLiteral("training.ini")));
    for (const Procedure &p : kProcedures) {
        if (!*p.area) continue;
        const QString section = text(p.file);
        catalogue.writeString(section, QStringLiteral("version"), text(p.version));
        catalogue.writeString(section, QStringLiteral("course"), text(p.course));
        catalogue.writeString(section, QStringLiteral("area"), text(p.area));
        catalogue.writeString(section, QStringLiteral("section"), text(p.section));
        catalogue.writeString(section, QStringLiteral("approved"), text(p.approved));
        catalogue.writeString(section, QStringLiteral("date"), text(p.issued));
    }
    catalogue.save();
}

// Paths are built from the folder as passed in, so a moved folder needs a new config. Both the
// "Employee" and "cent" entries of the global section point to the central database.
void writeConfig(const QString &folder) {
    const QDir dir(folder);
    IniFile config(dir.filePath(QStringLiteral("config.ini")));
    auto set = [&](const char *section, const char *key, const QString &value) {
        config.writeString(text(section), text(key), value);
    };
    set("database_local", "Employee", dir.filePath(QStringLiteral("train.fdb")));
    set("database_global", "Employee", dir.filePath(QStringLiteral("central.fdb")));
    set("database_global", "cent", dir.filePath(QStringLiteral("central.fdb")));
    set("database_global", "HR", dir.filePath(QStringLiteral("hr.fdb")));
    set("database", "user", QStringLiteral("SYSDBA"));
    set("database", "password", QStringLiteral("masterkey"));
    set("database", "field", QStringLiteral("JOBTITLE"));
    set("database", "currentclass", QStringLiteral("Current"));
    set("master", "dept", QStringLiteral("DEPARTMENT"));
    set("pdf", "dir", dir.filePath(QStringLiteral("pdf")));
    set("pdf", "savedir", dir.filePath(QStringLiteral("pdfsave")));
    set("pdf", "globalsavedir", dir.filePath(QStringLiteral("globalsave")));
    set("path", "global", dir.filePath(QStringLiteral("global")));
    set("usepad", "on", QStringLiteral("0"));
    set("setting", "factor", QStringLiteral("160"));
    // The report warns a month ahead, so that its Expiring page and forecast show.
    set("report", "warndays", QStringLiteral("30"));
    config.save();
}

}  // namespace

// Needs a folder without the three database files, since createDatabase() demands that its path
// doesn't exist; existing subfolders are fine. Failures in creating the first folders or in the
// database work are thrown as std::runtime_error, and whatever was already written stays.
void makeDemoFolder(const QString &folder, const QDate &today) {
    QDir dir(folder);
    for (const char *sub : {"pdf", "global", "pdfsave", "globalsave"})
        if (!dir.mkpath(text(sub)))
            throw std::runtime_error("cannot create folders in " + folder.toStdString());

    const std::vector<Employee> employees = makeEmployees();
    const std::vector<Training> trainings = makeTrainings(employees, today);

    const QString working = dir.filePath(QStringLiteral("train.fdb"));
    const QString central = dir.filePath(QStringLiteral("central.fdb"));
    const QString hr = dir.filePath(QStringLiteral("hr.fdb"));
    dbtools::createDatabase(working, dbtools::Kind::Working);
    dbtools::createDatabase(central, dbtools::Kind::Central);
    dbtools::createDatabase(hr, dbtools::Kind::Hr);

    // The working database starts as a fresh copy of the central one.
    for (const QString &path : {working, central}) {
        Filler filler(path);
        fillEmployeeTables(filler, employees, trainings);
        // Only the working database gets its counter moved past the keys in use: 40 trainings
        // occupy keys 1 to 40, so the counter becomes 41. This joins the same transaction as the
        // rows.
        if (path == working) {
            QSqlQuery counter = filler.query(QStringLiteral("update SYSNO set IUNIQUE = ?"));
            counter.addBindValue(int(trainings.size()) + 1);
            check(counter, "key counter");
        }
        filler.commit();
    }
    {
        Filler filler(hr);
        QSqlQuery subject = filler.query(
            QStringLiteral("insert into TCMPTSUB (ASUBJECT, IEXPIRYPERIOD) values (?, ?)"));
        for (const HrSubject &s : kHrSubjects) {
            subject.addBindValue(text(s.subject));
            subject.addBindValue(s.expiryDays);
            check(subject, "subject row");
        }
        filler.commit();
    }

    // The local and the global folder receive the same documents and catalogue.
    for (const char *docs : {"pdf", "global"}) {
        for (const Procedure &p : kProcedures)
            writeProcedurePdf(dir.filePath(text(docs) + QLatin1Char('/') + text(p.file)), p);
        writeCatalogue(dir.filePath(text(docs)));
    }

    for (const Training &t : trainings) {
        // Records go to globalsave, then the staff number, then the level, for example
        // globalsave/1001/1.pdf. The folder is requested again for each record, which does nothing
        // once it exists.
        const QString employeeFolder = dir.filePath(QStringLiteral("globalsave/") + t.staffNo);
        dir.mkpath(employeeFolder);
        // A match is certain, because every training copied its staff number from this same list.
        const Employee *employee = nullptr;
        for (const Employee &e : employees)
            if (e.staffNo == t.staffNo) employee = &e;
        writeRecordPdf(QDir(employeeFolder).filePath(QStringLiteral("%1.pdf").arg(t.level)), t,
                       *employee);
    }
    writeConfig(folder);
}
