// The word tables of OpenCL C and the loop that applies them.
#include "editor/RYXHighlighter.h"

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

// The preprocessor entries are patterns as they stand; the rest are whole words.
const QStringList kKeywords = {
    "#include",  "#define",  "#if",      "#endif",   "#else",     "#ifdef",   "#ifndef", "class",
    "const",     "if",       "enum",     "explicit", "for",       "friend",   "inline",  "while",
    "namespace", "operator", "else",     "private",  "protected", "public",   "signals", "signed",
    "slots",     "static",   "struct",   "template", "typedef",   "typename", "union",   "unsigned",
    "virtual",   "void",     "volatile", "return"};

// Each vector width needs its own entry: a word is matched whole, so "float" does not colour the
// start of an unlisted "float5". Case counts as well: "NaN" gets the type colour from this table,
// while "nan" gets the built-in colour from kBuiltins.
const QStringList kTypes = {
    "float",   "float2",   "float4",    "float8",    "float16",   "float3",    "int4",
    "int8",    "int16",    "sampler_t", "size_t",    "image2d_t", "image1d_t", "image3d_t",
    "uint",    "event_t",  "ptrdiff_t", "intptr_t",  "uint2",     "uint3",     "uint4",
    "uint8",   "uint16",   "uchar",     "uchar2",    "uchar3",    "uchar4",    "uchar8",
    "uchar16", "char",     "char2",     "char3",     "char4",     "char8",     "char16",
    "long",    "long2",    "long3",     "long4",     "long8",     "long16",    "ulong",
    "ulong2",  "ulong3",   "ulong4",    "ulong8",    "ulong16",   "ushort",    "ushort2",
    "ushort3", "ushort4",  "ushort8",   "ushort16",  "short",     "short2",    "short3",
    "short4",  "short8",   "short16",   "double",    "double2",   "double3",   "double4",
    "double8", "double16", "half",      "uintptr_t", "NaN",       "int",       "int2",
    "int3"};

// "private" is in kKeywords too. The rule made from this table is applied after the keyword rule,
// so the word ends up magenta, not blue. Swapping the two rules in sharedRules() would change
// that.
const QStringList kQualifiers = {
    "__global",    "__kernel",     "__local",      "__attribute__", "__constant", "__private",
    "__read_only", "__write_only", "__read_write", "global",        "kernel",     "local",
    "constant",    "private",      "read_only",    "write_only",    "read_write"};

// A name from this table is coloured with or without a parenthesis behind it. In "dot(" the call
// rule has already made the word cyan, and the later rule for this table paints over it.
const QStringList kBuiltins = {"get_global_id",
                               "get_local_id",
                               "dot",
                               "write_imagef",
                               "write_imagei",
                               "write_imageui",
                               "read_imagef",
                               "read_imagei",
                               "read_imageh",
                               "get_image_width",
                               "get_image_depth",
                               "get_image_height",
                               "get_image_channel_data_type",
                               "get_image_channel_order",
                               "get_image_dim",
                               "get_work_dim",
                               "get_global_size",
                               "get_local_size",
                               "get_num_groups",
                               "get_group_id",
                               "cross",
                               "distance",
                               "length",
                               "normalize",
                               "fast_distance",
                               "fast_normalize",
                               "isequal",
                               "isnotequal",
                               "isgreater",
                               "isgreaterequal",
                               "isless",
                               "islessequal",
                               "islessgreater",
                               "isfinite",
                               "isinf",
                               "isnan",
                               "isnormal",
                               "isordered",
                               "isunordered",
                               "signbit",
                               "any",
                               "bitselect",
                               "select",
                               "async_work_group_copy",
                               "wait_group_events",
                               "prefetch",
                               "barrier",
                               "mem_fence",
                               "read_mem_fence",
                               "write_mem_fence",
                               "acos",
                               "acosh",
                               "acospi",
                               "asin",
                               "asinh",
                               "asinpi",
                               "atan",
                               "atan2",
                               "atanh",
                               "atanpi",
                               "atan2pi",
                               "cbrt",
                               "ceil",
                               "copysign",
                               "cos",
                               "cosh",
                               "cospi",
                               "erfc",
                               "erf",
                               "exp",
                               "exp2",
                               "exp10",
                               "expm1",
                               "fabs",
                               "fdim",
                               "floor",
                               "fma",
                               "fmax",
                               "fmin",
                               "fmod",
                               "fract",
                               "frexp",
                               "hypot",
                               "ilogb",
                               "ldexp",
                               "lgamma",
                               "lgamma_r",
                               "log",
                               "log2",
                               "log10",
                               "log1p",
                               "logb",
                               "mad",
                               "modf",
                               "nan",
                               "nextafter",
                               "pow",
                               "pown",
                               "powr",
                               "remainder",
                               "remquo",
                               "rint",
                               "rootn",
                               "round",
                               "rsqrt",
                               "sin",
                               "sincos",
                               "sinh",
                               "sinpi",
                               "sqrt",
                               "tan",
                               "tanh",
                               "tanpi",
                               "tgamma",
                               "trunc",
                               "half_cos",
                               "half_divide",
                               "half_exp",
                               "half_exp2",
                               "half_exp10",
                               "half_log",
                               "half_log2",
                               "half_log10",
                               "half_powr",
                               "half_recip",
                               "half_rsqrt",
                               "half_sin",
                               "half_sqrt",
                               "half_tan",
                               "native_cos",
                               "native_divide",
                               "native_exp",
                               "native_exp2",
                               "native_exp10",
                               "native_log",
                               "native_log2",
                               "native_log10",
                               "native_powr",
                               "native_recip",
                               "native_rsqrt",
                               "native_sin",
                               "native_sqrt",
                               "native_tan",
                               "mad24",
                               "mul24",
                               "mul_hi",
                               "sub_sat",
                               "rotate",
                               "mad_sat",
                               "clz",
                               "rhadd",
                               "hadd",
                               "add_sat",
                               "abs_diff",
                               "abs",
                               "max",
                               "min",
                               "upsample"};

// One pattern per group instead of one per word: a whole-word match can only ever be a whole
// identifier, so the alternation colours exactly what the single words would. Longer entries
// come first so that "#ifdef" is not cut short by "#if".
QRegularExpression groupPattern(QStringList words) {
    // The list came in by value, so sorting it leaves the shared table as it is. Words of equal
    // length keep their order from the table.
    std::stable_sort(words.begin(), words.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    // Directives must stay out of the group with word boundaries. "#" is not a word character, so
    // there is no boundary between the start of a line and "#", and a bounded "#if" would not
    // match in the place where directives usually stand.
    QStringList plain;
    QStringList directives;
    for (const QString& word : words) {
        (word.startsWith(QLatin1Char('#')) ? directives : plain)
            << QRegularExpression::escape(word);
    }
    // The directives go in without a boundary at either end, so the first one that fits is taken
    // and what follows it is not looked at. This is why their order by length matters, while for
    // the bounded words it does not.
    QStringList alternatives = directives;
    // Without this test a table of directives alone would add an empty bounded group, which
    // matches with zero length at every word boundary.
    if (!plain.isEmpty()) {
        alternatives << QStringLiteral("\\b(?:%1)\\b").arg(plain.join(QLatin1Char('|')));
    }
    // For the words "if", "#if" and "#ifdef" the sort gives "#ifdef", "#if", "if". The pattern
    // then tries the two directives in that order and after them the bounded group holding "if". A
    // table without directives yields just the bounded group.
    return QRegularExpression(alternatives.join(QLatin1Char('|')));
}

} // namespace

// Only block comments are set up per highlighter. They can run over several lines and need the
// state kept with each line, so colour() handles them apart from the rules of sharedRules(), which
// look at one line at a time.
RYXHighlighter::RYXHighlighter(QTextDocument* parent) : QSyntaxHighlighter(parent) {
    m_blockCommentFormat.setForeground(QColor(Qt::darkGreen));
    m_commentStart = QRegularExpression(QStringLiteral("/\\*"));
    m_commentEnd = QRegularExpression(QStringLiteral("\\*/"));
}

RYXHighlighter::~RYXHighlighter() = default;

// The order of the appends below is the order of precedence: colour() applies the rules from first
// to last, and a later one overwrites the colours of an earlier one. The list is built on the
// first call and lives until the program ends, so the returned reference stays valid for every
// highlighter.
const QVector<RYXHighlighter::HighlightingRule>& RYXHighlighter::sharedRules() {
    // Made once: every copy of a pattern shares its compiled form, which takes far more memory
    // than the editor of a small source.
    static const QVector<HighlightingRule> rules = [] {
        QVector<HighlightingRule> made;
        const auto format = [](const QColor& colour, int weight) {
            QTextCharFormat wordFormat;
            wordFormat.setForeground(colour);
            wordFormat.setFontWeight(weight);
            return wordFormat;
        };
        // An identifier directly before "(" is taken for a call. The lookahead keeps the
        // parenthesis itself uncoloured, and a space between the two prevents the match. The rule
        // has to come first, because it also fits "if(" or "sin(", which the word tables then
        // recolour.
        made.append({QRegularExpression(QStringLiteral("\\b[A-Za-z0-9_]+(?=\\()")),
                     format(QColor(Qt::darkCyan), QFont::Medium)});
        made.append({groupPattern(kKeywords), format(QColor(Qt::blue), QFont::Normal)});
        made.append({groupPattern(kTypes), format(QColor(Qt::darkBlue), QFont::Normal)});
        made.append({groupPattern(kQualifiers), format(QColor(Qt::darkMagenta), QFont::Normal)});
        made.append({groupPattern(kBuiltins), format(QColor(Qt::darkYellow), QFont::Medium)});
        QTextCharFormat quotation;
        quotation.setForeground(QColor(Qt::red));
        // Both quotes must be on the same line for a match. Coming after the word tables, this
        // rule turns keywords and numbers of types inside a string red again.
        made.append({QRegularExpression(QStringLiteral("\".*\"")), quotation});
        QTextCharFormat lineComment;
        lineComment.setForeground(QColor(Qt::darkGreen));
        // Last in the list, so that words and strings behind "//" lose the colours they were given
        // before. The green is the same as that of block comments.
        made.append({QRegularExpression(QStringLiteral("//[^\n]*")), lineComment});
        return made;
    }();
    return rules;
}

// Called by QSyntaxHighlighter for one line at a time. Lines are coloured until the time budget of
// the pass is used up; from then on they are only noted by leaveForLater(), and catchUp() colours
// them from the event loop. The budget is tested before a line and not within it, so a pass can
// overrun by the time of one line.
void RYXHighlighter::highlightBlock(const QString& text) {
    beginPass();
    if (m_passSpentNs >= kPassBudgetNs) {
        leaveForLater();
        return;
    }
    QElapsedTimer spent;
    spent.start();
    colour(text);
    m_passSpentNs += spent.nsecsElapsed();
    // The first line waiting is done: the next one waits first.
    const QTextBlock block = currentBlock();
    // The test is for a position inside the line, not for its exact start, because edits can shift
    // the waiting cursor. A block's length includes its separator, so blocks join without gaps:
    // one at 100 with length 11 owns 100 to 110, and the next starts at 111.
    if (m_waiting && m_firstWaiting.position() >= block.position() &&
        m_firstWaiting.position() < block.position() + block.length()) {
        // This step is what moves catchUp() forward. The waiting lines are kept as one range, from
        // m_firstWaiting to m_lastWaiting, and it is empty once the next line starts behind its
        // end or the document has no next line.
        const QTextBlock next = block.next();
        if (!next.isValid() || next.position() > m_lastWaiting.position()) {
            m_waiting = false;
        } else {
            m_firstWaiting.setPosition(next.position());
        }
    }
}

// Puts the current line into the waiting range without colouring it and makes sure that a
// catchUp() is on its way.
void RYXHighlighter::leaveForLater() {
    // The colours the line has, and its state, stay: a state left unchanged also ends the
    // recolouring of the lines below it in this turn.
    const QTextBlock block = currentBlock();
    // QSyntaxHighlighter replaces a line's formats with whatever was set during highlightBlock().
    // Returning without setting any would wipe the line's colours, so the present ones are set
    // again.
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        setFormat(range.start, range.length, range.format);
    }
    const int at = block.position();
    // Text cursors hold the range because they move along when text before them is inserted or
    // removed; plain numbers would go stale. The range only grows here: with 40 to 90 waiting, a
    // line at 20 makes it 20 to 90, one at 120 then makes it 20 to 120, and one at 60 changes
    // nothing.
    if (!m_waiting) {
        m_waiting = true;
        m_firstWaiting = QTextCursor(document());
        m_lastWaiting = QTextCursor(document());
        m_firstWaiting.setPosition(at);
        m_lastWaiting.setPosition(at);
    } else if (at < m_firstWaiting.position()) {
        m_firstWaiting.setPosition(at);
    } else if (at > m_lastWaiting.position()) {
        m_lastWaiting.setPosition(at);
    }
    // The flag allows one pending timer, however many lines are put off in a pass. A delay of zero
    // runs catchUp() once control is back in the event loop, and with this object as context the
    // call is dropped if the highlighter is destroyed first.
    if (!m_catchUpPosted) {
        m_catchUpPosted = true;
        QTimer::singleShot(0, this, &RYXHighlighter::catchUp);
    }
}

// Lines coloured under the same document revision share one budget, however many calls they take.
// A changed revision starts with a full one, so the lines of a fresh edit are not put off because
// of time spent on an earlier one.
void RYXHighlighter::beginPass() {
    const int revision = document()->revision();
    if (revision != m_passRevision) {
        m_passRevision = revision;
        m_passSpentNs = 0;
    }
}

// Works through the waiting lines for one budget, then posts itself again if some are left, so
// that other events get their turn in between.
void RYXHighlighter::catchUp() {
    // Cleared before the work starts: if the budget runs out inside rehighlightBlock(),
    // leaveForLater() must be able to post the next call.
    m_catchUpPosted = false;
    m_passSpentNs = 0;
    // Noting the revision here keeps beginPass() from taking the first line for the start of a new
    // pass and resetting the time again.
    m_passRevision = document()->revision();
    m_catchingUp = true;
    // Both conditions change inside the loop, through highlightBlock(). As the budget is not yet
    // spent when a line is handed over, that line does get coloured and m_firstWaiting moves on or
    // the waiting ends.
    while (m_waiting && m_passSpentNs < kPassBudgetNs) {
        const QTextBlock block = document()->findBlock(m_firstWaiting.position());
        // Edits since the lines were noted may have moved the cursors, so the range is checked
        // again before it is used.
        if (!block.isValid() || m_firstWaiting.position() > m_lastWaiting.position()) {
            m_waiting = false;
            break;
        }
        // Colours the line, and the lines below it as long as their states change.
        rehighlightBlock(block);
    }
    m_catchingUp = false;
    // The second test avoids a double timer when leaveForLater() has already posted one during the
    // loop.
    if (m_waiting && !m_catchUpPosted) {
        m_catchUpPosted = true;
        QTimer::singleShot(0, this, &RYXHighlighter::catchUp);
    }
}

void RYXHighlighter::colour(const QString& text) {
    // Later rules win where they overlap earlier ones.
    for (const HighlightingRule& rule : sharedRules()) {
        // Each rule goes over the whole line on its own and knows nothing of the matches of other
        // rules; only the order of painting settles overlaps.
        auto matches = rule.pattern.globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            setFormat(static_cast<int>(match.capturedStart()),
                      static_cast<int>(match.capturedLength()), rule.format);
        }
    }

    // The state is 1 when the line ends inside a block comment and 0 otherwise. It has to be reset
    // on each run, since a line keeps its state from the last time. When it changes,
    // QSyntaxHighlighter goes on to the next line, which is how opening or closing a comment
    // recolours the lines below.
    setCurrentBlockState(0);
    qsizetype start = 0;
    // After a line that ended in a comment, the start stays 0 and this line is a comment from its
    // first character. The first line of a document has a previous state of -1 and so begins
    // outside one.
    if (previousBlockState() != 1) {
        start = text.indexOf(m_commentStart);
    }
    while (start >= 0) {
        // The end is looked for from the opening itself, so "/*/" closes at once.
        const QRegularExpressionMatch end = m_commentEnd.match(text, start);
        qsizetype length;
        // With no end on this line the comment takes the rest of it. An empty line inside a
        // comment gets length 0 but still state 1, so the comment carries on across it.
        if (!end.hasMatch()) {
            setCurrentBlockState(1);
            length = text.size() - start;
        } else {
            length = end.capturedStart() - start + end.capturedLength();
        }
        setFormat(static_cast<int>(start), static_cast<int>(length), m_blockCommentFormat);
        start = text.indexOf(m_commentStart, start + length);
    }
}

} // namespace Zavik::OpenCL::Tools
