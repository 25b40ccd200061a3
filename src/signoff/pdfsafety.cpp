#include "signoff/pdfsafety.h"

#include <qpdf/QPDFPageObjectHelper.hh>

#include <map>
#include <set>
#include <string>
#include <utility>

namespace {

bool fail(QString *why, const QString &reason) {
    if (why) *why = reason;
    return false;
}

// An object qpdf could not read is taken for nothing: say what it met, not what it made of it.
bool failReading(QPDF &pdf, QString *why, const QString &reason) {
    const std::vector<QPDFExc> warnings = pdf.getWarnings();
    if (warnings.empty()) return fail(why, reason);
    return fail(why, QStringLiteral("part of it cannot be read (%1)")
                         .arg(QString::fromStdString(warnings.front().getMessageDetail())));
}

bool isMediaBox(QPDFObjectHandle box) {
    if (!box.isArray() || box.getArrayNItems() != 4) return false;
    for (int i = 0; i < 4; ++i)
        if (!box.getArrayItem(i).isNumber()) return false;
    return true;
}

bool contentsAreStreams(QPDFObjectHandle contents) {
    if (contents.isNull() || contents.isStream()) return true;
    if (!contents.isArray()) return false;
    for (int i = 0; i < contents.getArrayNItems(); ++i)
        if (!contents.getArrayItem(i).isStream()) return false;
    return true;
}

// The deepest nesting below start, indirect objects followed once over the whole document (seen),
// /Parent links left out; stops as soon as it passes the limit.
bool nestingWithinLimit(QPDFObjectHandle start, std::set<QPDFObjGen> &seen) {
    std::vector<std::pair<QPDFObjectHandle, int>> stack{{start, 0}};
    while (!stack.empty()) {
        auto [object, depth] = stack.back();
        stack.pop_back();
        if (depth > kMaxObjectNesting) return false;
        if (object.isIndirect() && !seen.insert(object.getObjGen()).second) continue;
        if (object.isStream()) {
            stack.emplace_back(object.getDict(), depth + 1);
        } else if (object.isDictionary()) {
            for (const std::string &key : object.getKeys())
                if (key != "/Parent") stack.emplace_back(object.getKey(key), depth + 1);
        } else if (object.isArray()) {
            for (int i = 0; i < object.getArrayNItems(); ++i)
                stack.emplace_back(object.getArrayItem(i), depth + 1);
        }
    }
    return true;
}

// The drawing operators of one content stream, and the names of what it draws with Do.
class OperatorCount final : public QPDFObjectHandle::ParserCallbacks {
public:
    void handleObject(QPDFObjectHandle object) override {
        if (object.isOperator()) {
            ++operators;
            if (object.getOperatorValue() == "Do" && !lastName.empty()) drawn.push_back(lastName);
            lastName.clear();
        } else {
            lastName = object.isName() ? object.getName() : std::string();
        }
    }
    void handleEOF() override {}

    double operators = 0;
    std::vector<std::string> drawn;

private:
    std::string lastName;
};

// How much drawing a page takes: its operators and, for each form it draws, the form's own,
// as often as it is drawn. A form counted once is remembered, so the count costs no more than
// reading each stream once, however often the forms draw one another.
class DrawingWork {
public:
    static constexpr double kEndless = 1e300;

    double ofPage(QPDFPageObjectHelper page) {
        OperatorCount count;
        try {
            page.parseContents(&count);
        } catch (const std::exception &) {
            // What cannot be read is not drawn either.
        }
        return withForms(count, page.getAttribute("/Resources", false), 0);
    }

private:
    double withForms(const OperatorCount &count, QPDFObjectHandle resources, int depth) {
        double work = count.operators;
        QPDFObjectHandle objects =
            resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle();
        for (const std::string &name : count.drawn) {
            QPDFObjectHandle form =
                objects.isDictionary() ? objects.getKey(name) : QPDFObjectHandle::newNull();
            const bool isForm = form.isStream() && form.getDict().getKey("/Subtype").isName() &&
                                form.getDict().getKey("/Subtype").getName() == "/Form";
            work += isForm ? ofForm(form, resources, depth + 1) : 1;
            if (work > kMaxDrawingOperations) return work;
        }
        return work;
    }

    double ofForm(QPDFObjectHandle form, QPDFObjectHandle inherited, int depth) {
        // Forms drawing forms that deep, or drawing themselves, are drawn without end.
        if (depth > kMaxFormNesting) return kEndless;
        const QPDFObjGen og = form.getObjGen();
        if (const auto known = m_work.find(og); known != m_work.end()) return known->second;
        if (!m_underWay.insert(og).second) return kEndless;
        OperatorCount count;
        try {
            form.parseAsContents(&count);
        } catch (const std::exception &) {
        }
        QPDFObjectHandle own = form.getDict().getKey("/Resources");
        const double work = withForms(count, own.isDictionary() ? own : inherited, depth);
        m_underWay.erase(og);
        m_work[og] = work;
        return work;
    }

    std::map<QPDFObjGen, double> m_work;
    std::set<QPDFObjGen> m_underWay;
};

// An action that runs a script or a program, itself or in the actions it chains on.
constexpr int kMaxTreeNodes = 1000000;

bool isActiveAction(QPDFObjectHandle action) {
    std::vector<QPDFObjectHandle> stack{action};
    std::set<QPDFObjGen> seen;
    for (int steps = 0; !stack.empty() && steps < 10000; ++steps) {
        QPDFObjectHandle next = stack.back();
        stack.pop_back();
        if (next.isIndirect() && !seen.insert(next.getObjGen()).second) continue;
        if (next.isArray()) {
            for (int i = 0; i < next.getArrayNItems(); ++i) stack.push_back(next.getArrayItem(i));
            continue;
        }
        if (!next.isDictionary()) continue;
        QPDFObjectHandle type = next.getKey("/S");
        if (next.hasKey("/JS") ||
            (type.isName() && (type.getName() == "/JavaScript" || type.getName() == "/Launch")))
            return true;
        if (next.hasKey("/Next")) stack.push_back(next.getKey("/Next"));
    }
    return !stack.empty();  // too long a chain to tell: taken as active
}

// Finds (and, when apply, takes out) what acts; changed gets the indirect objects written anew.
class ActiveContent {
public:
    ActiveContent(QPDF &pdf, bool apply) : m_pdf(pdf), m_apply(apply) {}

    bool found() const { return m_found; }
    std::vector<QPDFObjectHandle> changed() const { return m_changed; }

    void run() {
        QPDFObjectHandle catalog = m_pdf.getRoot();
        for (const char *key : {"/OpenAction", "/AA"}) drop(catalog, catalog, key);
        QPDFObjectHandle names = catalog.getKey("/Names");
        if (names.isDictionary()) drop(names.isIndirect() ? names : catalog, names, "/JavaScript");
        // Form fields run scripts when shown, changed or computed; an XFA form is scripts too.
        QPDFObjectHandle form = catalog.getKey("/AcroForm");
        if (form.isDictionary()) {
            const QPDFObjectHandle formOwner = form.isIndirect() ? form : catalog;
            drop(formOwner, form, "/XFA");
            dropActions(formOwner, form.getKey("/Fields"), "/Kids");
        }
        // So do bookmarks that run a script or a program.
        QPDFObjectHandle outlines = catalog.getKey("/Outlines");
        if (outlines.isDictionary())
            dropActions(outlines.isIndirect() ? outlines : catalog, outlines.getKey("/First"),
                        "/First");
        for (QPDFObjectHandle page : m_pdf.getAllPages()) {
            drop(page, page, "/AA");
            QPDFObjectHandle annots = page.getKey("/Annots");
            if (!annots.isArray()) continue;
            QPDFObjectHandle annotsOwner = annots.isIndirect() ? annots : page;
            for (int i = 0; i < annots.getArrayNItems(); ++i) {
                QPDFObjectHandle annot = annots.getArrayItem(i);
                if (!annot.isDictionary()) continue;
                QPDFObjectHandle owner = annot.isIndirect() ? annot : annotsOwner;
                drop(owner, annot, "/AA");
                if (annot.hasKey("/A") && isActiveAction(annot.getKey("/A")))
                    drop(owner, annot, "/A");
            }
        }
    }

private:
    // The actions of a tree of fields (children under /Kids) or of bookmarks (the first child
    // under /First, the next one under /Next), without recursion and each node once.
    void dropActions(QPDFObjectHandle owner, QPDFObjectHandle start, const char *children) {
        std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> stack{{start, owner}};
        std::set<QPDFObjGen> seen;
        for (int steps = 0; !stack.empty() && steps < kMaxTreeNodes; ++steps) {
            auto [node, nodeOwner] = stack.back();
            stack.pop_back();
            if (node.isIndirect() && !seen.insert(node.getObjGen()).second) continue;
            if (node.isArray()) {
                const QPDFObjectHandle arrayOwner = node.isIndirect() ? node : nodeOwner;
                for (int i = 0; i < node.getArrayNItems(); ++i)
                    stack.emplace_back(node.getArrayItem(i), arrayOwner);
                continue;
            }
            if (!node.isDictionary()) continue;
            const QPDFObjectHandle here = node.isIndirect() ? node : nodeOwner;
            drop(here, node, "/AA");
            if (node.hasKey("/A") && isActiveAction(node.getKey("/A"))) drop(here, node, "/A");
            for (const char *key : {children, "/Next"})
                if (node.hasKey(key)) stack.emplace_back(node.getKey(key), here);
        }
    }

    // Takes key out of dict, which is owner or lies directly inside it.
    void drop(QPDFObjectHandle owner, QPDFObjectHandle dict, const char *key) {
        if (!dict.hasKey(key)) return;
        m_found = true;
        if (!m_apply) return;
        dict.removeKey(key);
        if (owner.isIndirect() && m_owners.insert(owner.getObjGen()).second)
            m_changed.push_back(owner);
    }

    QPDF &m_pdf;
    bool m_apply;
    bool m_found = false;
    std::set<QPDFObjGen> m_owners;
    std::vector<QPDFObjectHandle> m_changed;
};

}  // namespace

bool structureWithinLimits(QPDF &pdf, QString *why) {
    QPDFObjectHandle root = pdf.getRoot();
    if (!root.isDictionary()) return fail(why, QStringLiteral("it has no document catalogue"));
    struct Node {
        QPDFObjectHandle object;
        int depth;
        bool mediaBox;  // inherited from a node above
    };
    std::vector<Node> stack{{root.getKey("/Pages"), 1, false}};
    std::vector<QPDFObjectHandle> pages;
    std::set<QPDFObjGen> nodes;
    while (!stack.empty()) {
        Node node = stack.back();
        stack.pop_back();
        if (node.depth > kMaxPageTreeDepth)
            return fail(why, QStringLiteral("its page tree is nested more than %1 levels deep")
                                 .arg(kMaxPageTreeDepth));
        if (!node.object.isDictionary())
            return failReading(pdf, why,
                               QStringLiteral("its page tree holds something that is no page"));
        if (node.object.isIndirect() && !nodes.insert(node.object.getObjGen()).second)
            return fail(why, QStringLiteral("its page tree refers back to itself"));
        const bool mediaBox = node.mediaBox || node.object.hasKey("/MediaBox");
        if (node.object.hasKey("/MediaBox") && !isMediaBox(node.object.getKey("/MediaBox")))
            return fail(why, QStringLiteral("a page's size (its media box) is not four numbers"));
        QPDFObjectHandle kids = node.object.getKey("/Kids");
        if (kids.isArray()) {
            for (int i = kids.getArrayNItems() - 1; i >= 0; --i)
                stack.push_back({kids.getArrayItem(i), node.depth + 1, mediaBox});
            continue;
        }
        if (!mediaBox) return fail(why, QStringLiteral("a page has no size (no media box)"));
        if (!contentsAreStreams(node.object.getKey("/Contents")))
            return fail(why, QStringLiteral("a page's contents are not content streams"));
        pages.push_back(node.object);
        if (int(pages.size()) > kMaxPages)
            return fail(why, QStringLiteral("it has more than %1 pages").arg(kMaxPages));
    }
    if (pages.empty()) return fail(why, QStringLiteral("it has no pages"));
    std::set<QPDFObjGen> seen;
    for (size_t i = 0; i < pages.size(); ++i)
        if (!nestingWithinLimit(pages[i], seen))
            return fail(why, QStringLiteral("what page %1 is drawn from is nested more than %2 "
                                            "levels deep")
                                 .arg(i + 1)
                                 .arg(kMaxObjectNesting));
    // A few bytes can ask a viewer to draw without end: forms that draw forms, many times each.
    DrawingWork drawing;
    for (size_t i = 0; i < pages.size(); ++i)
        if (drawing.ofPage(QPDFPageObjectHelper(pages[i])) > kMaxDrawingOperations)
            return fail(why, QStringLiteral("page %1 asks for more drawing than any document "
                                            "needs (more than %2 steps)")
                                 .arg(i + 1)
                                 .arg(kMaxDrawingOperations, 0, 'f', 0));
    return true;
}

std::vector<QPDFObjectHandle> removeActiveContent(QPDF &pdf) {
    ActiveContent content(pdf, true);
    content.run();
    return content.changed();
}

bool hasActiveContent(QPDF &pdf) {
    ActiveContent content(pdf, false);
    content.run();
    return content.found();
}
