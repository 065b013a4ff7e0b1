/*
 * Provides the table, the functions and the fixture that the sync tests share. A test server takes
 * `register_notes` when it is constructed, and the table is created afterwards, before any
 * function is called. Each function checks its arguments, works on the table through the call's
 * database and tells the context which table it read or wrote, which is what live queries are
 * re-run by. Ownership runs through all of them: a missing user is an empty string in the code and
 * NULL in the table.
 */
#pragma once
// A small module of test functions over a `notes` table, to drive the sync service with
// real queries, mutations and actions.

#include "functions/registry.hpp"
#include "storage/ids.hpp"
#include "storage/statement.hpp"
#include "sync/database_access.hpp"
#include "sync_fixture.hpp"

#include <gtest/gtest.h>

namespace moradune::testing {

// Can be called again on the same database, since an existing table is left alone. `user_id` may
// be NULL, which marks a public note, and the notes of a deleted user are declared to go with the
// user.
inline void create_notes_table(TestServer& server) {
    server.server().data().leased([](server::storage::Database& db) {
        db.execute(
            "CREATE TABLE IF NOT EXISTS notes (id TEXT PRIMARY KEY, user_id TEXT REFERENCES users(id) ON DELETE "
            "CASCADE,"
            " text TEXT NOT NULL, position INTEGER NOT NULL)");
    });
}

// The lambdas outlive this function inside the registry, so they capture `owner`, `add` and the
// other helpers by value. A reference to these locals would dangle.
inline void register_notes(server::functions::Registry& registry) {
    using namespace server::functions;
    using server::storage::Statement;
    // Notes without a user are public: anyone may read and add them.
    const auto owner = [](CallContext& ctx) { return ctx.user_id.value_or(""); };
    // Builds one query body for two registrations; the flag decides whose notes are listed.
    const auto list = [owner](bool public_notes) {
        return [owner, public_notes](CallContext& ctx, const Json& args) {
            // The list names the accepted arguments, so an empty one refuses any argument at all.
            Args checked(args, {});
            // Without this the subscription would not be tied to the table, and commits to it
            // would not refresh the list.
            ctx.read("notes");
            // In SQL, NULL equals nothing, so `coalesce` is needed to find public notes. Sorting
            // by id as well keeps notes of equal position in a fixed order.
            Statement rows(
                ctx.db, "SELECT id, text, position FROM notes WHERE coalesce(user_id, '') = ?1 ORDER BY position, id");
            // The public list binds an empty owner even for a signed-in caller.
            rows.bind(1, public_notes ? std::string() : owner(ctx));
            // Starts as an array so that no rows give `[]` and not null.
            Json out = Json::array();
            while (rows.step())
                out.push_back(
                    {{"_id", rows.column_text(0)}, {"text", rows.column_text(1)}, {"position", rows.column_int64(2)}});
            return out;
        };
    };
    // Returns the new id. It is used as a mutation and is also called directly by
    // notes.addThenRefuse and notes.welcome.
    const auto add = [owner](CallContext& ctx, const Json& args) {
        Args checked(args, {"text", "position"});
        const std::string text = checked.nonempty_text("text", server::functions::limits::kTitle);
        const auto position = checked.optional_integer_in("position", 0, 1000000).value_or(0);
        const std::string id = server::storage::new_id();
        // `nullif` stores an empty owner as NULL, because the column refers to users(id) and no
        // user stands behind an empty string.
        Statement insert(ctx.db, "INSERT INTO notes (id, user_id, text, position) VALUES (?1, nullif(?2, ''), ?3, ?4)");
        insert.bind(1, id).bind(2, owner(ctx)).bind(3, text).bind(4, position);
        insert.step();
        ctx.wrote("notes");
        return Json(id);
    };
    // Makes the mutation for one column. The name goes into the SQL text because a parameter
    // cannot stand for a column; the values passed below are the literals "text" and "position".
    const auto update = [owner](const char* column) {
        return [owner, column](CallContext& ctx, const Json& args) {
            // The column is also the argument's name, so notes.setText refuses `position` and
            // notes.move refuses `text`.
            Args checked(args, {"id", column});
            const std::string id = checked.string("id");
            Statement change(ctx.db, std::string("UPDATE notes SET ") + column +
                                         " = ?1 WHERE id = ?2 AND coalesce(user_id, '') = ?3");
            if (std::string(column) == "text")
                change.bind(1, checked.nonempty_text("text", server::functions::limits::kTitle));
            else change.bind(1, checked.integer_in("position", 0, 1000000));
            change.bind(2, id).bind(3, owner(ctx));
            // A missing id or another user's note matches no row, and that is not an error.
            change.step();
            ctx.wrote("notes");
            return Json();
        };
    };
    // The third field says whether a session is needed: without one notes.list is refused, while
    // public.notes answers.
    registry.add({"notes.list", Kind::query, true, list(false)});
    registry.add({"public.notes", Kind::query, false, list(true)});
    registry.add({"notes.add", Kind::mutation, true, add});
    // The same function as notes.add. The owner is taken from the call, so the note is public when
    // the call has no user.
    registry.add({"public.add", Kind::mutation, false, add});
    registry.add({"notes.setText", Kind::mutation, true, update("text")});
    registry.add({"notes.move", Kind::mutation, true, update("position")});
    registry.add({"notes.remove", Kind::mutation, true, [owner](CallContext& ctx, const Json& args) {
                      Args checked(args, {"id"});
                      Statement remove(ctx.db, "DELETE FROM notes WHERE id = ?1 AND coalesce(user_id, '') = ?2");
                      remove.bind(1, checked.string("id")).bind(2, owner(ctx));
                      remove.step();
                      ctx.wrote("notes");
                      return Json();
                  }});
    // Writes, then refuses: nothing of it may stay.
    registry.add(
        {"notes.addThenRefuse", Kind::mutation, true, [add](CallContext& ctx, const Json& args) -> Json {
             // The insert has to come first, or there would be nothing to undo when the exception
             // is thrown.
             add(ctx, args);
             throw FunctionError(ErrorCode::conflict, "Refused on purpose", {{"reason", "onPurpose"}}, "the reason");
         }});
    // A query that brings stored data up to date as it reads, as materialised occurrences do.
    const auto needs_welcome = [owner](CallContext& ctx) {
        Statement count(ctx.db, "SELECT count(*) FROM notes WHERE user_id = ?1");
        count.bind(1, owner(ctx));
        // `count(*)` yields one row even for an empty table, so the result of `step` needs no
        // check.
        count.step();
        return count.column_int64(0) == 0;
    };
    registry.add({"notes.welcome",
                  Kind::query,
                  true,
                  [add, needs_welcome](CallContext& ctx, const Json& args) -> Json {
                      Args checked(args, {});
                      ctx.read("notes");
                      // Once the note exists the check is false, so running the query again writes
                      // nothing. Without it each run would add another note.
                      if (needs_welcome(ctx)) add(ctx, {{"text", "welcome"}});
                      return true;
                  },
                  {},
                  {},
                  needs_welcome});
    registry.add({"notes.countInZone", Kind::query, true, [owner](CallContext& ctx, const Json& args) -> Json {
                      Args checked(args, {});
                      ctx.read("notes");
                      Statement count(ctx.db, "SELECT count(*) FROM notes WHERE user_id = ?1");
                      count.bind(1, owner(ctx));
                      count.step();
                      // Returning the zone lets a test see for which zone an answer was computed.
                      return {{"zone", ctx.time_zone}, {"count", count.column_int64(0)}};
                  }});
    // Throws something other than a FunctionError. The caller is told "Internal server error" and
    // not the text given here.
    registry.add({"notes.crash", Kind::mutation, true,
                  [](CallContext&, const Json&) -> Json { throw std::runtime_error("disk on fire"); }});
    registry.add(
        {"notes.addTwice", Kind::action, true, [](CallContext& ctx, const Json& args) {
             Args checked(args, {"text"});
             const Json one = ctx.run_mutation("notes.add", {{"text", checked.string("text") + " 1"}});
             // Position 1 puts this note after the first, which gets the default 0.
             const Json two = ctx.run_mutation("notes.add", {{"text", checked.string("text") + " 2"}, {"position", 1}});
             return Json{one, two};
         }});
}

// A server with the notes module and two users, alice and bob.
class NotesWithTwoUsers : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so tests do not share a server.
    TestServer server{register_notes};
    TestUser alice, bob;
    void SetUp() override {
        create_notes_table(server);
        alice = server.create_user("alice@example.com");
        bob = server.create_user("bob@example.com");
    }
};

}  // namespace moradune::testing
