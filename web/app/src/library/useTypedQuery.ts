// The text of a search field as typed, and the query it becomes once the user pauses typing, so
// that a list searches once per pause rather than once per key.
import { useEffect, useRef, useState } from 'react';
import type { Timers } from '../kit/timers';
import { SEARCH_DELAY_MS } from './pager';

export function useTypedQuery(timers: Timers): { text: string; query: string; type: (value: string) => void } {
  const [text, setText] = useState('');
  const [query, setQuery] = useState('');
  const typing = useRef<unknown>(null);

  useEffect(() => () => {
    if (typing.current !== null) timers.clearTimeout(typing.current);
  }, [timers]);

  const type = (value: string) => {
    setText(value);
    if (typing.current !== null) timers.clearTimeout(typing.current);
    typing.current = timers.setTimeout(() => {
      typing.current = null;
      setQuery(value);
    }, SEARCH_DELAY_MS);
  };
  return { text, query, type };
}
