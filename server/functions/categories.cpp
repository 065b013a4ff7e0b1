// categories.*: the user's categories in their order.

#include "functions/category_rows.hpp"
#include "functions/modules.hpp"
#include "storage/database.hpp"
#include "storage/ids.hpp"
#include "storage/statement.hpp"

#include <unordered_set>

namespace moradune::server::functions {
namespace {

// Name, colour and emoji, as create and update both take them; omitted emoji fields are cleared.
void take_fields(records::Category& category, const Args& args) {
    category.name = args.nonempty_text("name", limits::kName);
    category.color = args.colour("color");
    // Testing has() first keeps an absent emoji apart from a given one, which goes through the
    // same check and limit as the name.
    category.emoji = args.has("emoji") ? std::optional(args.nonempty_text("emoji", limits::kName)) : std::nullopt;
    category.emojiSvg = args.optional_text("emojiSvg", limits::kPicture);
}

Json list(CallContext& ctx, const Json& args) {
    Args checked(args, {});
    ctx.read("categories");
    return list_categories(ctx.db, ctx.user());
}

// The fields are taken before the id is made and the row inserted, so a refused argument leaves
// nothing stored. The order field is not set here.
Json create(CallContext& ctx, const Json& args) {
    Args checked(args, {"name", "color", "emoji", "emojiSvg"});
    records::Category category;
    take_fields(category, checked);
    category.id = storage::new_id();
    category.createdAt = ctx.now_ms;
    insert_category(ctx.db, ctx.user(), category);
    ctx.wrote("categories");
    return category.id;
}

// Loads the stored category and overwrites just the four editable fields, so its id, creation time
// and place in the order survive. The new values are first taken into a scratch record, so bad
// arguments are refused before the lookup. Sending only id, name and color clears an existing
// emoji and its picture.
Json update(CallContext& ctx, const Json& args) {
    Args checked(args, {"id", "name", "color", "emoji", "emojiSvg"});
    const std::string id = checked.string("id");
    records::Category wanted;
    take_fields(wanted, checked);
    records::Category category = require_category(ctx.db, ctx.user(), id);
    category.name = wanted.name;
    category.color = wanted.color;
    category.emoji = wanted.emoji;
    category.emojiSvg = wanted.emojiSvg;
    save_category(ctx.db, ctx.user(), category);
    ctx.wrote("categories");
    return nullptr;
}

Json remove(CallContext& ctx, const Json& args) {
    Args checked(args, {"id"});
    const std::string id = checked.string("id");
    const std::string& user = ctx.user();
    // Called for its refusal alone: without it an unknown id would match no rows below and still
    // be answered as a success.
    require_category(ctx.db, user, id);
    // Its tasks and rules become uncategorised.
    storage::Statement tasks(
        ctx.db, "UPDATE tasks SET category_id = NULL, updated_at = ?3 WHERE user_id = ?1 AND category_id = ?2");
    // Parameters are bound by number, not by their place in the text, where ?3 comes first.
    tasks.bind(1, user).bind(2, id).bind(3, ctx.now_ms);
    tasks.step();
    storage::Statement rules(ctx.db,
                             "UPDATE recurring_rules SET category_id = NULL, updated_at = ?3 "
                             "WHERE user_id = ?1 AND category_id = ?2");
    rules.bind(1, user).bind(2, id).bind(3, ctx.now_ms);
    rules.step();
    // Deleted last, once none of the user's tasks or rules name the category any more.
    storage::Statement remove(ctx.db, "DELETE FROM categories WHERE user_id = ?1 AND id = ?2");
    remove.bind(1, user).bind(2, id);
    remove.step();
    // One call for each table changed above; a further statement on another table needs its own.
    ctx.wrote("categories");
    ctx.wrote("tasks");
    ctx.wrote("recurring_rules");
    return nullptr;
}

// Builds the complete new order, then renumbers it from 0. With A, B, C, D stored at 0 to 3 and
// ids C, A, the result is C, A, B, D: the first three are saved at 0, 1 and 2, and D stays at 3
// untouched.
Json reorder(CallContext& ctx, const Json& args) {
    Args checked(args, {"ids"});
    const std::vector<std::string> ids = checked.string_list("ids");
    const std::unordered_set<std::string> named(ids.begin(), ids.end());
    // A repeated id makes the set smaller than the list: A, B, A gives 2 against 3. Let through,
    // it would put one category at two positions.
    if (named.size() != ids.size()) checked.refuse("ids", "inconsistent", "lists a category twice");
    const std::string& user = ctx.user();
    std::vector<records::Category> ordered;
    // Every id is looked up before anything is saved, so an unknown one is refused with the old
    // order intact.
    for (const std::string& id : ids) ordered.push_back(require_category(ctx.db, user, id));
    // Categories the list leaves out follow, in their previous order.
    for (records::Category& category : list_categories(ctx.db, user))
        if (!named.count(category.id)) ordered.push_back(std::move(category));
    for (std::size_t position = 0; position < ordered.size(); ++position) {
        // Skips rows already in place. Gaps close on the way: with an empty ids list, orders 0,
        // 2.5 and 7 become 0, 1 and 2.
        if (ordered[position].order == static_cast<double>(position)) continue;
        ordered[position].order = static_cast<double>(position);
        save_category(ctx.db, user, ordered[position]);
    }
    ctx.wrote("categories");
    return nullptr;
}

}  // namespace

void register_category_functions(Registry& registry) {
    // Not schema::list, which would hide the module's handler of that name.
    using schema::boolean, schema::colour, schema::id, schema::instant, schema::integer, schema::nonempty_text,
        schema::nothing, schema::nullable, schema::object, schema::one_of, schema::record, schema::text,
        schema::time_of_day;
    // Shared by create and update, just as take_fields is; names, limits and which fields are
    // optional must agree with what it reads.
    const std::vector<ArgumentDoc> look{
        required("name", nonempty_text(limits::kName), "the category's name"),
        required("color", colour(), "its colour"),
        optional("emoji", nonempty_text(limits::kName), "the name of its emoji; absent: none"),
        optional("emojiSvg", text(limits::kPicture), "the emoji's picture, SVG text; absent: none")};
    std::vector<ArgumentDoc> changed{required("id", id(), "the category")};
    // Copied rather than moved, because create's registration below still uses look.
    changed.insert(changed.end(), look.begin(), look.end());
    registry.add("categories.list", Kind::query, list,
                 {"The caller's categories in their order.", {}, schema::list(record("Category")), {}});
    registry.add("categories.create", Kind::mutation, create,
                 {"Makes a category, last in the order. Answers its id.", look, id(), {}});
    registry.add("categories.update", Kind::mutation, update,
                 {"Replaces a category's name, colour and emoji; emoji fields left out are cleared.",
                  changed,
                  nothing(),
                  {ErrorCode::not_found}});
    registry.add("categories.remove", Kind::mutation, remove,
                 {"Removes a category; its tasks and repeating rules become uncategorised.",
                  {required("id", id(), "the category")},
                  nothing(),
                  {ErrorCode::not_found}});
    // The not_found listed here, as for update and remove, comes from require_category; list and
    // create make no such lookup and declare no errors.
    registry.add("categories.reorder", Kind::mutation, reorder,
                 {"Orders the categories: the named ones first, in this order, then the rest as they were.",
                  {required("ids", schema::list(id()), "categories in their new order, each once")},
                  nothing(),
                  {ErrorCode::not_found}});
}

}  // namespace moradune::server::functions
