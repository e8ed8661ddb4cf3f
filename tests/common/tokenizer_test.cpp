/*
 * Tests for Tokenizer and TokenizeString. These cut text into tokens at runs of delimiter
 * characters and never return an empty token. The tests check a null text, a missing or empty
 * delimiter set, changing the delimiter set between tokens, two tokenizers used side by side, and
 * that the caller's buffer is not written. AllTokens drains a tokenizer and checks what it leaves
 * behind once no tokens remain.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/strings.h"
#include "common/tokenizer.h"

namespace {

// Collects every token until Next returns 0. It checks that no token is empty, that the final
// failed Next leaves the token empty, and that one more Next still returns 0.
std::vector<std::string> AllTokens(Tokenizer& tokenizer) {
    std::vector<std::string> tokens;
    String token;
    while (tokenizer.Next(token)) {
        EXPECT_GT(token.Length(), 0u);
        tokens.push_back(static_cast<const char*>(token));
    }
    EXPECT_EQ(token.Length(), 0u) << "no token leaves out empty";
    EXPECT_EQ(tokenizer.Next(token), 0) << "stays exhausted";
    return tokens;
}

TEST(TokenizerTest, CutsAtRunsOfDelimiters) {
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
        // clang-format off
    } cases[] = {
        {"A/B", "/", {"A", "B"}},
        {"/A", "/", {"A"}},
        {"A//B/", "/", {"A", "B"}},
        {"", "/", {}},
        {"///", "/", {}},
        {"a b,c", " ,", {"a", "b", "c"}},
        {"a/b c", "", {"a/b c"}},
        {"  lead", " ", {"lead"}},
        {nullptr, "/", {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // For example, "A//B/" with "/" gives {"A","B"}: the double slash and the trailing slash
        // make no empty tokens. With the empty set "", the whole text comes back as one token.
        Tokenizer tokenizer(c.text, c.delimiters);
        EXPECT_EQ(AllTokens(tokenizer), c.tokens) << (c.text ? c.text : "(null)");
    }
    // Without a delimiter set nothing splits, so "x y" comes back whole, space included.
    Tokenizer noSet("x y");
    EXPECT_EQ(AllTokens(noSet), std::vector<std::string>{"x y"});
}

TEST(TokenizerTest, LeavesTheCallersTextAlone) {
    char text[] = "a/b/c";
    Tokenizer tokenizer(text, "/");
    EXPECT_EQ(AllTokens(tokenizer), (std::vector<std::string>{"a", "b", "c"}));
    // The text is a writable array, so this check shows that Next cuts tokens without writing into
    // the caller's characters.
    EXPECT_STREQ(text, "a/b/c");
}

TEST(TokenizerTest, DelimitersMayChangeBetweenTokens) {
    Tokenizer tokenizer("key=a,b;rest");
    String token;
    // Each Next may take its own set. After "key", the ",;" set stops at the comma, and the empty
    // set then returns the whole rest "b;rest" unsplit.
    ASSERT_EQ(tokenizer.Next(token, "="), 1);
    EXPECT_STREQ(token, "key");
    ASSERT_EQ(tokenizer.Next(token, ",;"), 1);
    EXPECT_STREQ(token, "a");
    ASSERT_EQ(tokenizer.Next(token, ""), 1);
    EXPECT_STREQ(token, "b;rest");
    EXPECT_EQ(tokenizer.Next(token), 0);
    EXPECT_EQ(tokenizer.SetDelimiters(nullptr), 1);
}

TEST(TokenizerTest, TwoTokenizersKeepTheirOwnPositions) {
    Tokenizer first("1/2/3", "/");
    Tokenizer second("a b c", " ");
    String a, b;
    std::string order;
    while (first.Next(a) && second.Next(b)) {
        order += static_cast<const char*>(a);
        order += static_cast<const char*>(b);
    }
    EXPECT_EQ(order, "1a2b3c");
}

TEST(TokenizerTest, TokenizeStringContinuesFromThePosition) {
    String text("a;;b;c");
    char* position = nullptr;
    std::vector<std::string> tokens;
    // TokenizeString keeps its place in position. Later calls pass an empty String and go on from
    // that place, so the ";;" run gives no empty token. An empty result ends the loop.
    String token = TokenizeString(text, ";", &position);
    String none;
    while (token.Length()) {
        tokens.push_back(static_cast<const char*>(token));
        token = TokenizeString(none, ";", &position);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c"}));

    char* unused = nullptr;
    // A null delimiter set, a null position pointer or empty text each give an empty token.
    EXPECT_EQ(TokenizeString(text, nullptr, &unused).Length(), 0u);
    EXPECT_EQ(TokenizeString(text, ";", nullptr).Length(), 0u);
    String empty("");
    EXPECT_EQ(TokenizeString(empty, ";", &unused).Length(), 0u);
}

}  // namespace
