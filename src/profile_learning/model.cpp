/*
 * Sets the two post counts of a model, assigning the total and restarting the complete count at
 * zero, so a second call replaces the figures instead of adding.
 */
#include "profile_learning/model.h"

#include "base/text_helpers.h"

namespace vantor::profile_learning {

bool is_content_complete(const NormalizedPost& post) {
  return char_count(post.title) + char_count(post.content) >= 12;
}

void count_posts(DistillationModel& model, const std::vector<NormalizedPost>& posts) {
  model.post_count = posts.size();
  model.content_complete_count = 0;
  for (const NormalizedPost& post : posts) {
    if (is_content_complete(post)) ++model.content_complete_count;
  }
}

}  // namespace vantor::profile_learning
