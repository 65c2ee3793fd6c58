// Adapter between the independent Python codec and the C++ indexing message
// codec: builds messages from item tokens with IsrCSEncodeMsg, reads messages
// back into tokens with IsrCSDecodeMsg, and makes random messages of given
// shapes. Token form (one message per line): opcode, handle, then
//   w:N  word (signed decimal)         s:HEX  string bytes     r:HEX  raw bytes
//   q:C/O/T/K/SCOPE/MATCH/FROM/TO/HEX  query (four id lists, four words, pattern)
//   d:RANGE/IDS  domain   k:RANGE/DOC,RANK,...  ranked domain
//   m:P,L,T,R,B,S,...  marking (style 40 or 24)
//
//   indexcodec_adapter encode          token lines in, HEX lines out
//   indexcodec_adapter decode          "HEX KINDS" lines in (KINDS: w s r q d k m
//                                      per item, "-" for none), token lines out
//   indexcodec_adapter gen SEED COUNT  "DIR OP SHAPE" lines in, "DIR OP HEX TOKENS" out
//
// A line that cannot be handled gives "ERR reason" and the exit status 1.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "indexwire/isrcsmsg.h"
#include "querytypes/querytypes.h"

namespace {

// Turns text tokens into binary messages and back, so that two codecs can be compared through
// plain text. main picks the mode, splits each input line into words and hands them to encode or
// decode, which walk the message item by item. Each compound item has a make_ function that builds
// the object from text and a _token function that writes it back. generate fills a message with
// random values and returns it together with the tokens that describe it. Problems found on the
// way are thrown as this type and become an ERR line in main, so one bad line does not stop the
// run.
struct Failure {
    // Printed as it stands after "ERR ", so it must stay on one line to keep the output line by
    // line.
    std::string reason;
};

std::string to_hex(const uint8_t* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        // High half first: 0x3f gives index 3 and then 15, so "3f". With uint8_t both indexes stay
        // within 0 to 15.
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string to_hex(const std::string& s) {
    // A plain char can be negative for bytes over 127 and would then index outside the digit
    // table, hence the cast. The length comes from size(), so zero bytes inside s are kept.
    return to_hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string from_hex(const std::string& hex) {
    if (hex.size() % 2) {
        throw Failure{"odd hex length"};
    }
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        // Two digits make one byte: "0aff" gives 10 and 255. Where stoi finds no digit it throws a
        // standard exception, not a Failure.
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Keeps empty parts, which the token forms rely on: "0/" gives "0" and "", a domain without ids.
// The result has at least one part, even for an empty s.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t at = s.find(sep, start);
        // At the last part at is npos, and npos - start is still more than what is left, so substr
        // stops at the end of s.
        parts.push_back(s.substr(start, at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

// Takes a word in signed or unsigned spelling, from -2147483648 to 4294967295, and keeps its 32
// bits: "4294967295" and "-1" both give -1. Anything beyond that range would lose bits in the cast
// and is refused.
int32_t to_word(const std::string& s) {
    long long v = std::stoll(s);
    if (v < INT32_MIN || v > UINT32_MAX) {
        throw Failure{"word out of range: " + s};
    }
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

std::vector<int32_t> to_words(const std::string& s) {
    std::vector<int32_t> out;
    // split would give one empty part here and to_word would throw on it, so an empty list needs
    // its own way out.
    if (s.empty()) {
        return out;
    }
    for (const auto& p : split(s, ',')) {
        out.push_back(to_word(p));
    }
    return out;
}

// The reverse of to_words: no comma at either end, and an empty vector gives an empty string,
// which to_words reads as an empty list.
std::string join(const std::vector<int32_t>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        out += (i ? "," : "") + std::to_string(v[i]);
    }
    return out;
}

// Objects built from and written as tokens.
std::unique_ptr<IsrQueryData> make_query(const std::string& body) {
    auto parts = split(body, '/');
    // Empty lists still need their slashes. "1,2//7//0/1/0/0/6162" has nine parts: creators 1 and
    // 2, no owners, document type 7, no keywords, scope 0, match mode 1, both times 0 and the
    // pattern "ab".
    if (parts.size() != 9) {
        throw Failure{"query needs 9 parts"};
    }
    auto q = std::make_unique<IsrQueryData>();
    for (int32_t id : to_words(parts[0])) {
        q->AddCreator(id);
    }
    for (int32_t id : to_words(parts[1])) {
        q->AddOwner(id);
    }
    for (int32_t id : to_words(parts[2])) {
        q->AddDocType(id);
    }
    for (int32_t id : to_words(parts[3])) {
        q->AddKeywords(id);
    }
    q->textScope = to_word(parts[4]);
    // Any word is accepted as a mode, whether the enum names it or not, so unusual values can be
    // put into a message too.
    q->matchMode = static_cast<IsrDefs::WORD_MATCH_MODE>(to_word(parts[5]));
    q->timeFrom = to_word(parts[6]);
    q->timeTo = to_word(parts[7]);
    q->SetPatterns(from_hex(parts[8]).c_str());
    return q;
}

// Writes the parts in the order make_query reads them; change both together. The pattern goes out
// as hex, so a space or slash in it can not split the token.
std::string query_token(const IsrQueryData& q) {
    return "q:" + join(q.Creators()) + "/" + join(q.Owners()) + "/" + join(q.DocTypes()) + "/" +
           join(q.Keywords()) + "/" + std::to_string(q.textScope) + "/" +
           std::to_string(static_cast<int32_t>(q.matchMode)) + "/" + std::to_string(q.timeFrom) +
           "/" + std::to_string(q.timeTo) + "/" + to_hex(std::string(q.GetPatterns()));
}

std::unique_ptr<IsrDocDomain> make_domain(const std::string& body) {
    auto parts = split(body, '/');
    if (parts.size() != 2) {
        throw Failure{"domain needs 2 parts"};
    }
    // For "1/5,9" the range type is 1 and the ids are 5 and 9; with "1/" the loop adds nothing.
    auto d = std::make_unique<IsrDocDomain>(static_cast<IsrDomain::RANGE_TYPE>(to_word(parts[0])));
    for (int32_t id : to_words(parts[1])) {
        d->Add(id);
    }
    return d;
}

std::string domain_token(const IsrDocDomain& d) {
    return "d:" + std::to_string(d.GetRangeType()) + "/" + join(d.Items());
}

std::unique_ptr<IsrDocRankedDomain> make_ranked(const std::string& body) {
    auto parts = split(body, '/');
    if (parts.size() != 2) {
        throw Failure{"ranked domain needs 2 parts"};
    }
    auto words = to_words(parts[1]);
    // Ids and ranks alternate in one flat list, so "0/10,90,11,80" gives the hits (10, 90) and
    // (11, 80). An odd count would make the loop below read past the end.
    if (words.size() % 2) {
        throw Failure{"ranked domain needs pairs"};
    }
    auto r =
        std::make_unique<IsrDocRankedDomain>(static_cast<IsrDomain::RANGE_TYPE>(to_word(parts[0])));
    for (size_t i = 0; i < words.size(); i += 2) {
        r->Add(HitInfo{words[i], words[i + 1]});
    }
    return r;
}

// Flattens the hits to id, rank, id, rank, the layout make_ranked pairs up again.
std::string ranked_token(const IsrDocRankedDomain& r) {
    std::vector<int32_t> flat;
    for (const auto& hit : r.Hits()) {
        flat.push_back(hit.docId);
        flat.push_back(hit.rank);
    }
    return "k:" + std::to_string(r.GetRangeType()) + "/" + join(flat);
}

std::unique_ptr<IsrViewMarking> make_marking(const std::string& body) {
    auto words = to_words(body);
    // Twelve words make two markers, the second starting at words[6] and set at index 6 / 6 = 1.
    // An empty body passes as a marking of no markers.
    if (words.size() % 6) {
        throw Failure{"marking needs six words a marker"};
    }
    auto m = std::make_unique<IsrViewMarking>(static_cast<int32_t>(words.size() / 6));
    for (size_t i = 0; i < words.size(); i += 6) {
        // Set takes a yes or no for the style, not the number, so another value would be turned
        // into one of the two without notice.
        if (words[i + 5] != IsrViewMarker::kStyleFlagged &&
            words[i + 5] != IsrViewMarker::kStylePlain) {
            throw Failure{"marker style must be 40 or 24"};
        }
        m->Set(static_cast<int32_t>(i / 6), words[i], words[i + 1], words[i + 2], words[i + 3],
               words[i + 4], words[i + 5] == IsrViewMarker::kStyleFlagged);
    }
    return m;
}

// The field order here must match the argument order of Set in make_marking. The style is written
// as its number, which make_marking compares with the two constants.
std::string marking_token(const IsrViewMarking& m) {
    std::vector<int32_t> flat;
    for (int32_t i = 0; i < m.Size(); ++i) {
        const IsrViewMarker* k = m.Get(i);
        flat.insert(flat.end(), {k->page, k->left, k->top, k->right, k->bottom, k->style});
    }
    return "m:" + join(flat);
}

// Turns a nonzero status into a Failure naming the call, which ends the work on the current
// message. A half-built message is never printed.
void check(IsrDefs::ISTAT status, const char* what) {
    if (status != 0) {
        throw Failure{std::string(what) + " failed with " + std::to_string(status)};
    }
}

// One message from its tokens.
std::string encode(const std::vector<std::string>& tokens) {
    if (tokens.size() < 2) {
        throw Failure{"opcode and handle missing"};
    }
    // to_word lets the handle be given signed or unsigned; the cast brings a negative spelling
    // back to the same 32 bits.
    IsrCSEncodeMsg msg(to_word(tokens[0]), static_cast<uint32_t>(to_word(tokens[1])), 0);
    for (size_t i = 2; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        // A token of two characters is valid: "s:" is an empty string and "d:" reaches
        // make_domain, which refuses it for its missing parts.
        if (t.size() < 2 || t[1] != ':') {
            throw Failure{"bad token " + t};
        }
        std::string body = t.substr(2);
        switch (t[0]) {
        case 'w':
            check(msg.Push(to_word(body)), "Push");
            break;
        case 's': {
            std::string text = from_hex(body);
            // PushString gets a C string, so a zero byte would cut the text short and the message
            // would differ from its token.
            if (text.find('\0') != std::string::npos) {
                throw Failure{"NUL in a string"};
            }
            check(msg.PushString(text.c_str()), "PushString");
            break;
        }
        case 'r': {
            std::string raw = from_hex(body);
            check(msg.PushRawData(raw.data(), static_cast<int32_t>(raw.size())), "PushRawData");
            break;
        }
        case 'q':
            // The object made here lives until the end of the whole statement, so the pointer is
            // good for the length of the PushParam call. The same holds for the three kinds below.
            check(msg.PushParam(make_query(body).get()), "PushParam(query)");
            break;
        case 'd':
            check(msg.PushParam(make_domain(body).get()), "PushParam(domain)");
            break;
        case 'k':
            check(msg.PushParam(make_ranked(body).get()), "PushParam(ranked)");
            break;
        case 'm':
            check(msg.PushParam(make_marking(body).get()), "PushParam(marking)");
            break;
        default:
            throw Failure{"bad token " + t};
        }
    }
    return to_hex(msg.GetBuffer(), static_cast<size_t>(msg.GetUsedDataSize()));
}

// Tokens of a message read item by item in the given kinds.
std::string decode(const std::string& bytes, const std::string& kinds) {
    IsrCSDecodeMsg msg(bytes.data(), static_cast<int32_t>(bytes.size()));
    std::string out = std::to_string(msg.opcode) + " " + std::to_string(msg.handle);
    for (char kind : kinds) {
        out += ' ';
        switch (kind) {
        case '-':
            // "-" stands for a message without items, so the space just added is taken back and
            // the line ends after the handle.
            out.pop_back();
            break;
        case 'w': {
            int32_t v = 0;
            check(msg.Pop(&v), "Pop");
            out += "w:" + std::to_string(v);
            break;
        }
        case 's': {
            char* text = nullptr;
            check(msg.PopString(&text), "PopString");
            // The popped text is ours to free with delete[]. Taking it over before the hex is
            // built frees it even if that throws.
            std::unique_ptr<char[]> owned(text);
            out += "s:" + to_hex(std::string(text));
            break;
        }
        case 'r': {
            const void* data = nullptr;
            int32_t length = 0;
            check(msg.PopRawRestOfData(&data, &length), "PopRawRestOfData");
            // Turned into hex while msg still exists; the pointer is not kept or freed here.
            out += "r:" + to_hex(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
            break;
        }
        case 'q': {
            // Starts as an empty object that PopParam fills; the token is written from what it
            // holds afterwards. The other object kinds work alike.
            IsrQueryData q;
            check(msg.PopParam(&q), "PopParam(query)");
            out += query_token(q);
            break;
        }
        case 'd': {
            IsrDocDomain d;
            check(msg.PopParam(&d), "PopParam(domain)");
            out += domain_token(d);
            break;
        }
        case 'k': {
            IsrDocRankedDomain r;
            check(msg.PopParam(&r), "PopParam(ranked)");
            out += ranked_token(r);
            break;
        }
        case 'm': {
            IsrViewMarking m;
            check(msg.PopParam(&m), "PopParam(marking)");
            out += marking_token(m);
            break;
        }
        default:
            throw Failure{std::string("bad kind ") + kind};
        }
    }
    return out;
}

// Random values for the generator, with edge values mixed in.
class Random {
public:
    // The values come from this one generator, so adding or dropping a draw shifts whatever is
    // drawn after it for the same seed.
    explicit Random(uint32_t seed) : rng_(seed) {}

    // Gives 0 to n - 1. n must be at least 1, as 0 - 1 wraps to the largest uint32_t.
    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    bool chance(int percent) { return static_cast<int>(below(100)) < percent; }

    // One word in four is an edge value. The rest are split evenly between full 32-bit values,
    // negative ones included, and small ones from 0 to 4999.
    int32_t word() {
        static const int32_t edges[] = {0, 1, -1, INT32_MAX, INT32_MIN, 2, 20};
        if (chance(25)) {
            return edges[below(sizeof edges / sizeof edges[0])];
        }
        return chance(50) ? static_cast<int32_t>(rng_()) : static_cast<int32_t>(below(5000));
    }
    int32_t nonzero() {
        int32_t v = word();
        return v ? v : 4;
    }
    // Two draws in ten give an empty item, one a large item and seven 1 to 12 entries. With large
    // = 6000 the large case gives 3000 to 5999. large must be at least 2, or below gets 0.
    size_t count(uint32_t large) {
        uint32_t r = below(10);
        if (r < 2) {
            return 0;
        }
        return r < 3 ? large / 2 + below(large / 2) : 1 + below(12);
    }
    std::string bytes(bool allow_nul, uint32_t large) {
        size_t n = count(large);
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            // Without zero bytes the range is 1 to 255, so the result can pass through a C string
            // whole.
            out += static_cast<char>(allow_nul ? below(256) : 1 + below(255));
        }
        return out;
    }
    std::vector<int32_t> words(uint32_t large) {
        std::vector<int32_t> out(count(large));
        for (auto& v : out) {
            v = word();
        }
        return out;
    }

private:
    std::mt19937 rng_;
};

// One random message of a shape (see codec.templates() of the Python side).
std::string generate(Random& rnd, int32_t op, const std::string& shape, std::string* tokens) {
    IsrCSEncodeMsg msg(op, static_cast<uint32_t>(rnd.word()), 0);
    *tokens = std::to_string(msg.opcode) + " " + std::to_string(msg.handle);
    // Pushes the word and writes its token in one step, so message and tokens can not drift apart.
    auto push_word = [&](int32_t v) {
        check(msg.Push(v), "Push");
        *tokens += " w:" + std::to_string(v);
    };
    for (char kind : shape) {
        switch (kind) {
        case '-':
            break;
        case 'w':
            push_word(rnd.word());
            break;
        case 'z':
            push_word(0);
            break;
        case 'n':
            push_word(rnd.nonzero());
            break;
        case 'L': {
            auto words = rnd.words(1000);
            // The count goes first as a word of its own: the list 7, 8 becomes "w:2 w:7 w:8", and
            // an empty list "w:0".
            push_word(static_cast<int32_t>(words.size()));
            for (int32_t v : words) {
                push_word(v);
            }
            break;
        }
        case 's': {
            std::string text = rnd.bytes(false, 4000);
            check(msg.PushString(text.c_str()), "PushString");
            *tokens += " s:" + to_hex(text);
            break;
        }
        case 'B':
        case 'r': {
            std::string raw = rnd.bytes(true, 6000);
            // B is the raw block with its length in front, so three bytes 00 01 02 give "w:3
            // r:000102"; r has no length word.
            if (kind == 'B') {
                push_word(static_cast<int32_t>(raw.size()));
            }
            check(msg.PushRawData(raw.data(), static_cast<int32_t>(raw.size())), "PushRawData");
            *tokens += " r:" + to_hex(raw);
            break;
        }
        case 'q': {
            IsrQueryData q;
            // The four lists are drawn separately, so each can be empty, short or long. The token
            // is later read from q, not from the drawn values, and so shows what q really holds.
            for (int32_t v : rnd.words(300)) {
                q.AddCreator(v);
            }
            for (int32_t v : rnd.words(300)) {
                q.AddOwner(v);
            }
            for (int32_t v : rnd.words(300)) {
                q.AddDocType(v);
            }
            for (int32_t v : rnd.words(300)) {
                q.AddKeywords(v);
            }
            q.textScope = rnd.word();
            q.matchMode = static_cast<IsrDefs::WORD_MATCH_MODE>(rnd.word());
            q.timeFrom = rnd.word();
            q.timeTo = rnd.word();
            q.SetPatterns(rnd.bytes(false, 3000).c_str());
            check(msg.PushParam(&q), "PushParam(query)");
            *tokens += " " + query_token(q);
            break;
        }
        case 'd': {
            IsrDocDomain d(static_cast<IsrDomain::RANGE_TYPE>(rnd.below(3)));
            for (int32_t v : rnd.words(3000)) {
                d.Add(v);
            }
            check(msg.PushParam(&d), "PushParam(domain)");
            *tokens += " " + domain_token(d);
            break;
        }
        case 'k': {
            IsrDocRankedDomain r(static_cast<IsrDomain::RANGE_TYPE>(rnd.below(3)));
            for (int32_t v : rnd.words(2000)) {
                // Ranks are kept to 0 to 100, while the ids may be any word, edge values included.
                r.Add(HitInfo{v, static_cast<int32_t>(rnd.below(101))});
            }
            check(msg.PushParam(&r), "PushParam(ranked)");
            *tokens += " " + ranked_token(r);
            break;
        }
        case 'm': {
            IsrViewMarking m(static_cast<int32_t>(rnd.count(500)));
            for (int32_t i = 0; i < m.Size(); ++i) {
                // The last argument is the flag, 0 or 1; the style number in the token comes from
                // the marker that Set fills.
                m.Set(i, rnd.word(), rnd.word(), rnd.word(), rnd.word(), rnd.word(),
                      static_cast<int>(rnd.below(2)));
            }
            check(msg.PushParam(&m), "PushParam(marking)");
            *tokens += " " + marking_token(m);
            break;
        }
        default:
            throw Failure{std::string("bad shape letter ") + kind};
        }
    }
    return to_hex(msg.GetBuffer(), static_cast<size_t>(msg.GetUsedDataSize()));
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) {
        out.push_back(w);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    // Input and output here go through the C++ streams alone, so they need not stay in step with C
    // stdio. Mixing in printf would break the order of the output.
    std::ios::sync_with_stdio(false);
    std::string mode = argc > 1 ? argv[1] : "";
    int failed = 0;
    std::string line;
    if (mode == "encode" || mode == "decode") {
        while (std::getline(std::cin, line)) {
            auto words = words_of(line);
            // A blank line gives no output at all, so an empty message still needs its opcode and
            // handle.
            if (words.empty()) {
                continue;
            }
            try {
                if (mode == "encode") {
                    // encode has finished before its result is written, so a failure leaves no
                    // partial text in front of the ERR line.
                    std::cout << encode(words) << '\n';
                } else {
                    if (words.size() != 2) {
                        throw Failure{"expected HEX KINDS"};
                    }
                    std::cout << decode(from_hex(words[0]), words[1]) << '\n';
                }
            } catch (const Failure& f) {
                std::cout << "ERR " << f.reason << '\n';
                failed = 1;
            } catch (const std::exception& e) {
                // Needed beside the Failure case: stoi and stoll throw standard exceptions, and
                // Failure is not derived from std::exception.
                std::cout << "ERR " << e.what() << '\n';
                failed = 1;
            }
        }
        return failed;
    }
    if (mode == "gen" && argc == 4) {
        Random rnd(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
        long count = std::strtol(argv[3], nullptr, 10);
        std::vector<std::vector<std::string>> shapes;
        while (std::getline(std::cin, line)) {
            auto words = words_of(line);
            // Lines without exactly three words are skipped silently, blank ones among them.
            if (words.size() == 3) {
                shapes.push_back(words);
            }
        }
        // Picking a shape draws below(shapes.size()), which needs at least one.
        if (shapes.empty()) {
            std::cout << "ERR no shapes\n";
            return 1;
        }
        for (long i = 0; i < count; ++i) {
            // Shapes are drawn with repeats, so a small count may leave some of them unused.
            const auto& shape = shapes[rnd.below(static_cast<uint32_t>(shapes.size()))];
            try {
                std::string tokens;
                std::string hex = generate(rnd, to_word(shape[1]), shape[2], &tokens);
                // The direction is passed through untouched from the input line; it has no effect
                // on the message.
                std::cout << shape[0] << ' ' << shape[1] << ' ' << hex << ' ' << tokens << '\n';
            } catch (const Failure& f) {
                std::cout << "ERR " << f.reason << '\n';
                failed = 1;
            }
        }
        return failed;
    }
    // Reached for an unknown mode and for gen without exactly two arguments. Status 2 sets this
    // apart from the 1 of a failed line.
    std::cerr << "usage: indexcodec_adapter encode|decode|gen SEED COUNT\n";
    return 2;
}
