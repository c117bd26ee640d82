// The shape of a JSON document the back end hands over and takes back whole.
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };
